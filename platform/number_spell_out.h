#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The English cardinal words of a number by Unicode CLDR's spell-out rules (ICU's rule-based number format,
// locale "en_US_POSIX"): 21 → "twenty-one", 105 → "one hundred five", -7 → "minus seven". From 10^18 on the
// rules give the grouped digits ("1,000,000,000,000,000,000"). Empty when ICU yields nothing. Each thread
// keeps one formatter.
std::string spelledOutInEnglish(std::int64_t value);

} // namespace platform
