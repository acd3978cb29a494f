#include "engine/synthesis/kokoro/kokoro_ane_voice_pack.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/little_endian.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_constants.h"
#include "platform/json.h"

#include <algorithm>
#include <bit>
#include <string>

namespace corvenna {
namespace {

constexpr std::size_t rows = KokoroAneConstants::voicePackRows;
constexpr std::size_t cols = KokoroAneConstants::voicePackCols;

} // namespace

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != floatCount)
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(floatCount) +
                                               " fp32 elements, got " + std::to_string(storage_.size()));
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        throw KokoroAneError::voicePackMissing(file);
    const auto bytes = readDataFile(file, "the voice pack ");
    if (bytes.size() % 4 != 0)
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4");
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::bit_cast<float>(little_endian::read32(bytes.data() + 4 * i));
    return KokoroAneVoicePack(std::move(values));
}

KokoroAneVoicePack KokoroAneVoicePack::loadJSON(std::string_view json) {
    const auto document = platform::parseJson(json);
    if (!document.is_object())
        throw KokoroAneError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> values;
    values.reserve(floatCount);
    for (std::size_t k = 1; k <= rows; ++k) {
        const auto member = document.find(std::to_string(k));
        const bool valid =
            member != document.end() && member->is_array() && member->size() == cols &&
            std::all_of(member->begin(), member->end(), [](const auto& v) { return v.is_number(); });
        if (!valid)
            throw KokoroAneError::invalidVoicePack("JSON voice pack row " + std::to_string(k) +
                                                   " missing or not " + std::to_string(cols) + " numbers");
        for (const auto& value : *member)
            values.push_back(static_cast<float>(value.get<double>()));
    }
    return KokoroAneVoicePack(std::move(values));
}

std::string KokoroAneVoicePack::binaryData() const {
    std::string bytes;
    bytes.reserve(byteCount);
    for (const float value : storage_)
        little_endian::append32(bytes, std::bit_cast<std::uint32_t>(value));
    return bytes;
}

std::pair<std::span<const float>, std::span<const float>>
KokoroAneVoicePack::slice(std::int64_t count) const {
    const auto row = static_cast<std::size_t>(std::clamp<std::int64_t>(count - 1, 0, rows - 1));
    const std::span<const float> all(storage_);
    return {all.subspan(row * cols + cols / 2, cols / 2), all.subspan(row * cols, cols / 2)};
}

} // namespace corvenna
