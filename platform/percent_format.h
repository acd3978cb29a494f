#pragma once

#include <string>
#include <string_view>

namespace platform {

// A fraction as a percentage with exactly one fraction digit, by ICU's percent format for `locale` (a BCP 47
// or ICU locale name; empty: the user's default locale): 0.125 → "12.5%" in English, "12,5 %" in German, 1.5
// → "150.0%". Each thread keeps the formatter of the locale it used last.
std::string percentText(double fraction, std::string_view locale = {});

} // namespace platform
