#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Replaces the numbers written with digits in a Spanish or French text by their words: integers, numbers with
// digit-group separators, decimal fractions and percentages. Signs, ordinals, dates and currencies are left.
namespace corvenna::RomanceNumberNormalizer {

enum class Language { spanish, french };

// Spanish groups with "."; French with ".", U+00A0, U+202F or a space, and takes "%" also after one such
// space. "," (and "." when it does not group) starts the fraction, read as its leading zeros and then one
// number. A number above 999 999 999 999 comes back as its characters separated by spaces.
std::string normalize(std::string_view text, Language language);

// The words of n >= 0: "veintiún mil", "quatre-vingt-onze".
std::string spanish(std::int64_t n);
std::string french(std::int64_t n);

} // namespace corvenna::RomanceNumberNormalizer
