#include "engine/foundation/safetensors_container.h"

#include <cstdint>
#include <limits>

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

} // namespace corvenna
