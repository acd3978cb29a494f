#pragma once

#include "engine/foundation/corvenna_error.h"
#include "platform/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The container step of a safetensors file, shared by the engines' readers: an unsigned 64-bit little-endian
// header length N, N bytes of JSON that must be one object, then the data region, where tensor offsets count
// from. The engines check the header's tensor entries and word the failures themselves.
struct SafetensorsContainer {
    std::uint64_t headerLength = 0;
    std::size_t dataStart = 0;  // 8 + N
    std::size_t dataLength = 0; // bytes from dataStart to the end of the file
    platform::Json header;      // an object

    class OpenError : public Error {
    public:
        enum class Failure {
            tooSmall,          // fewer than 8 bytes
            lengthBeyondInt64, // N above the largest signed 64-bit integer
            headerOverflow,    // N larger than the bytes after the first 8
            unparsable,        // the header is not JSON; parserMessage holds the parser's text
            notAnObject        // the header's top level is not an object
        };
        OpenError(Failure failure, std::uint64_t headerLength, std::string parserMessage);
        Failure failure() const { return failure_; }
        std::uint64_t headerLength() const { return headerLength_; }
        const std::string& parserMessage() const { return parserMessage_; }

    private:
        Failure failure_;
        std::uint64_t headerLength_;
        std::string parserMessage_;
    };

    // Throws OpenError; reads nothing outside `file`.
    static SafetensorsContainer open(std::string_view file);

    // The bytes [begin, end) of the data region of `file` (the file this container was opened from), or none
    // when begin is negative, end is before begin or the range reaches past the end of the file. No
    // arithmetic can overflow, whatever the offsets.
    std::optional<std::string_view> dataRange(std::string_view file, std::int64_t begin,
                                              std::int64_t end) const;

    // A header number that is exactly a whole number within the signed 64-bit range, or none (a fraction, a
    // larger value, or not a number at all).
    static std::optional<std::int64_t> exactInteger(const platform::Json& value);

    // The whole little-endian elements of a tensor's bytes as values (a trailing partial element is left
    // out): IEEE singles copied, IEEE halves converted exactly, two's-complement 32-bit integers copied.
    static std::vector<float> float32Values(std::string_view bytes);
    static std::vector<float> float16Values(std::string_view bytes);
    static std::vector<std::int32_t> int32Values(std::string_view bytes);
};

} // namespace corvenna
