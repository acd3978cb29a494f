#include "engine/synthesis/chatterbox/safetensors_file.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "platform/json.h"

#include <limits>
#include <optional>

namespace corvenna {
namespace {

std::string quoted(std::string_view name) {
    return "tensor '" + std::string(name) + "'";
}

// The entry of a tensor, or none when its header value breaks any rule.
std::optional<SafetensorsFile::Entry>
parseEntry(const platform::Json& value, const SafetensorsContainer& container, std::string_view file) {
    if (!value.is_object() || value.empty())
        return std::nullopt;
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
        offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
        return std::nullopt;
    SafetensorsFile::Entry entry;
    entry.dtype = dtype->get<std::string>();
    for (const auto& dimension : *shape) {
        const auto size = SafetensorsContainer::exactInteger(dimension);
        if (!size || *size < 0)
            return std::nullopt;
        entry.shape.push_back(*size);
    }
    const auto begin = SafetensorsContainer::exactInteger((*offsets)[0]);
    const auto end = SafetensorsContainer::exactInteger((*offsets)[1]);
    if (!begin || !end || !container.dataRange(file, *begin, *end))
        return std::nullopt;
    entry.begin = *begin;
    entry.end = *end;
    return entry;
}

bool multiplyChecked(std::int64_t& product, std::int64_t factor) {
    if (factor != 0 && product > std::numeric_limits<std::int64_t>::max() / factor)
        return false;
    product *= factor;
    return true;
}

} // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& file)
    : SafetensorsFile(readDataFile(file), file.filename().string()) {}

SafetensorsFile::SafetensorsFile(std::string bytes, std::string name) : data_(std::move(bytes)) {
    try {
        container_ = SafetensorsContainer::open(data_);
    } catch (const SafetensorsContainer::OpenError& error) {
        using Failure = SafetensorsContainer::OpenError::Failure;
        switch (error.failure()) {
        case Failure::tooSmall:
            throw ChatterboxError::malformedAsset(name + ": truncated header");
        case Failure::unparsable:
            // The parser's own error, as it words it.
            platform::parseJson(
                std::string_view(data_).substr(8, static_cast<std::size_t>(error.headerLength())));
            [[fallthrough]];
        default:
            throw ChatterboxError::malformedAsset(name + ": bad JSON header");
        }
    }
    for (const auto& [key, value] : container_.header.items()) {
        if (key == "__metadata__")
            continue;
        auto entry = parseEntry(value, container_, data_);
        if (!entry)
            throw ChatterboxError::malformedAsset(name + ": entry " + key);
        entries_.emplace(key, std::move(*entry));
    }
}

const SafetensorsFile::Entry& SafetensorsFile::entry(std::string_view name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end())
        throw ChatterboxError::malformedAsset("missing tensor '" + std::string(name) + "'");
    return found->second;
}

std::string_view SafetensorsFile::bytesOf(const Entry& entry) const {
    return *container_.dataRange(data_, entry.begin, entry.end); // checked when the file was opened
}

std::vector<float> SafetensorsFile::floatValues(std::string_view name) const {
    const Entry& found = entry(name);
    const std::string_view bytes = bytesOf(found);
    const std::size_t size = found.dtype == "F32" ? 4 : 2;
    if (bytes.size() % size != 0) {
        throw ChatterboxError::malformedAsset(quoted(name) + ": " + std::to_string(bytes.size()) +
                                              " bytes not " + std::to_string(size) + "-aligned");
    }
    if (found.dtype == "F32")
        return SafetensorsContainer::float32Values(bytes);
    if (found.dtype == "F16")
        return SafetensorsContainer::float16Values(bytes);
    throw ChatterboxError::malformedAsset(quoted(name) + ": unsupported dtype " + found.dtype);
}

std::vector<std::int32_t> SafetensorsFile::int32Values(std::string_view name) const {
    const Entry& found = entry(name);
    if (found.dtype != "I32")
        throw ChatterboxError::malformedAsset(quoted(name) + ": expected I32, got " + found.dtype);
    const std::string_view bytes = bytesOf(found);
    if (bytes.size() % 4 != 0)
        throw ChatterboxError::malformedAsset(quoted(name) + ": " + std::to_string(bytes.size()) +
                                              " bytes not 4-aligned");
    return SafetensorsContainer::int32Values(bytes);
}

ChatterboxTable SafetensorsFile::table(std::string_view name) const {
    const Entry& found = entry(name);
    std::size_t first = 0;
    while (first < found.shape.size() && found.shape[first] == 1)
        ++first;
    ChatterboxTable table;
    table.cols = first < found.shape.size() ? found.shape.back() : 1;
    table.rows = 1;
    for (std::size_t i = first; i + 1 < found.shape.size(); ++i) {
        if (!multiplyChecked(table.rows, found.shape[i]))
            throw ChatterboxError::malformedAsset(quoted(name) + ": shape overflow");
    }
    std::int64_t count = table.rows;
    if (!multiplyChecked(count, table.cols))
        throw ChatterboxError::malformedAsset(quoted(name) + ": shape overflow");
    table.values = floatValues(name);
    if (static_cast<std::int64_t>(table.values.size()) != count)
        throw ChatterboxError::malformedAsset(quoted(name) + " shape/data mismatch");
    return table;
}

} // namespace corvenna
