#include "engine/foundation/safetensors_container.h"

#include "platform/neural/half.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace corvenna {

SafetensorsContainer::OpenError::OpenError(Failure failure, std::uint64_t headerLength,
                                           std::string parserMessage)
    : Error("Malformed safetensors header"), failure_(failure), headerLength_(headerLength),
      parserMessage_(std::move(parserMessage)) {}

SafetensorsContainer SafetensorsContainer::open(std::string_view file) {
    using Failure = OpenError::Failure;
    if (file.size() < 8)
        throw OpenError(Failure::tooSmall, 0, {});
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(file[static_cast<std::size_t>(i)]);
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw OpenError(Failure::lengthBeyondInt64, length, {});
    if (file.size() - 8 < length)
        throw OpenError(Failure::headerOverflow, length, {});
    SafetensorsContainer container;
    container.headerLength = length;
    container.dataStart = 8 + static_cast<std::size_t>(length);
    container.dataLength = file.size() - container.dataStart;
    try {
        container.header = platform::Json::parse(file.substr(8, static_cast<std::size_t>(length)));
    } catch (const platform::Json::exception& error) {
        throw OpenError(Failure::unparsable, length, error.what());
    }
    if (!container.header.is_object())
        throw OpenError(Failure::notAnObject, length, {});
    return container;
}

std::optional<std::string_view> SafetensorsContainer::dataRange(std::string_view file, std::int64_t begin,
                                                                std::int64_t end) const {
    if (begin < 0 || end < begin || dataStart > file.size())
        return std::nullopt;
    const std::size_t available = file.size() - dataStart;
    if (static_cast<std::uint64_t>(end) > available)
        return std::nullopt;
    return file.substr(dataStart + static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::int64_t> SafetensorsContainer::exactInteger(const platform::Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // 1024.0 is a whole number; 2^63 and beyond are not representable.
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::vector<float> SafetensorsContainer::float32Values(std::string_view bytes) {
    std::vector<float> values(bytes.size() / 4);
    if (!values.empty()) // an empty vector may hold no buffer at all
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

std::vector<float> SafetensorsContainer::float16Values(std::string_view bytes) {
    std::vector<platform::neural::Half> halves(bytes.size() / 2);
    if (!halves.empty())
        std::memcpy(halves.data(), bytes.data(), halves.size() * 2);
    std::vector<float> values(halves.size());
    platform::neural::toFloat(halves, values);
    return values;
}

std::vector<std::int32_t> SafetensorsContainer::int32Values(std::string_view bytes) {
    std::vector<std::int32_t> values(bytes.size() / 4);
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

} // namespace corvenna
