#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The value of text that is exactly an optional "+" or "-" and one or more ASCII digits, within the 64-bit
// signed range; nothing for anything else (white space, a sign alone, a fraction, an overflow).
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

} // namespace platform
