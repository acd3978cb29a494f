#include "engine/foundation/horizontal_whitespace.h"

#include <array>
#include <cstddef>

namespace corvenna {
namespace {

// Tab and the space separators, as the UTF-8 sequences they are written with (Unicode 15; the category has
// not grown in many versions).
constexpr std::array<std::string_view, 18> kHorizontalSpaces{
    "\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
};

std::size_t leadingSpaceLength(std::string_view text) {
    for (const auto space : kHorizontalSpaces) {
        if (text.starts_with(space))
            return space.size();
    }
    return 0;
}

std::size_t trailingSpaceLength(std::string_view text) {
    for (const auto space : kHorizontalSpaces) {
        if (text.ends_with(space))
            return space.size();
    }
    return 0;
}

} // namespace

std::string_view trimmingHorizontalWhitespace(std::string_view text) {
    while (const auto length = leadingSpaceLength(text))
        text.remove_prefix(length);
    while (const auto length = trailingSpaceLength(text))
        text.remove_suffix(length);
    return text;
}

} // namespace corvenna
