#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvenna {

// The strict reading of a whole text as a base-10 signed 64-bit integer: an optional "+" or "-", then one or
// more ASCII digits and nothing else. No spaces, separators or other scripts' digits; overflow gives none.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

} // namespace corvenna
