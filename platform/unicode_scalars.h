#pragma once

#include <string>
#include <string_view>

// Text as Unicode scalars, and the general categories of single scalars (ICU's character database).
namespace platform::unicode {

// The scalars of UTF-8 text, in order; a malformed byte sequence gives U+FFFD.
std::u32string scalars(std::string_view text);
// UTF-8 text of the scalars.
std::string fromScalars(std::u32string_view scalars);

// General category P (Pc, Pd, Ps, Pe, Pi, Pf, Po).
bool isPunctuation(char32_t scalar);
// General categories Sm, Sc, Sk and So.
bool isSymbol(char32_t scalar);
// General category Zs.
bool isSpaceSeparator(char32_t scalar);

} // namespace platform::unicode
