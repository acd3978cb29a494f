#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"

#include <string>
#include <string_view>

// Rewrites the written forms of English text that a phonemizer cannot read into words: roman-numeral list
// enumerators ("(iv)", "II." at the start of a line), clock times with am or pm, decades, decimals, ordinals,
// numbers with leading zeros, years and integers. Everything else passes through unchanged.
namespace corvenna::EnglishTextNormalizer {

// spellNumericForms(spellRomanEnumerators(text)).
std::string normalize(std::string_view text);

// "(iv)" becomes "(four)", "II. Methods" at a line start "two. Methods". A lone numeral is spelled only when
// it is self-evident (lower case "i", or two letters or more not all "x"); with two valid numerals in the
// text, every one is.
std::string spellRomanEnumerators(std::string_view text);

// In this order: "3:05pm" → "three oh five p m", "1990s" → "nineteen nineties", "3.14" → "three point one
// four", "21st" → "twenty first", "007" → "zero zero seven", "1999" → "nineteen ninety nine", "42" → "forty
// two". Numbers glued to letters, digit groups ("1,234"), dotted runs and clock times without am or pm stay.
std::string spellNumericForms(std::string_view text);

} // namespace corvenna::EnglishTextNormalizer

namespace corvenna::EnglishInitialisms {

// The words read letter by letter whenever their letters can be spelled: "AI" and "US", compared exactly.
const CanonicalTextSet& letterNameOverrides();

} // namespace corvenna::EnglishInitialisms
