#pragma once

#include <optional>
#include <string_view>

namespace corvenna {

// The strict reading of a whole text as a 32-bit float in the C locale's form: an optional "+" or "-", then a
// decimal number with optional fraction and exponent ("1.5", "1.5e0", ".5"), or "inf"/"nan". No white space
// anywhere and nothing after the number; an out-of-range value gives none.
std::optional<float> parseDecimalFloat(std::string_view text);

} // namespace corvenna
