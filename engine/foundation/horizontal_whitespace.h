#pragma once

#include <string_view>

namespace corvenna {

// The text without the tabs and Unicode space separators (general category Zs, e.g. U+0020, U+00A0,
// U+3000) at either end; line breaks stay. The text is UTF-8.
std::string_view trimmingHorizontalWhitespace(std::string_view text);

} // namespace corvenna
