#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvenna::LuxTtsEnglishNormalizer {

// Rewrites English text for the LuxTTS phonemizer. Texts are UTF-8; nothing here fails and no function keeps
// state beyond its expressions, compiled once on first use and shared by every thread.

// Folds full-width and typographic punctuation to ASCII (in a fixed order, so "。。。" ends as "…").
std::string mapPunctuations(std::string_view text);

// Expands twenty abbreviations as whole words, case-insensitively ("Dr." becomes "doctor."), then
// normalizeNumbers. Runs of spaces it leaves are for the caller to collapse.
std::string normalize(std::string_view text);

// Spells numbers in words: grouped thousands, pounds, dollars and cents, fractions, decimals, percentages,
// ordinals, years and plain cardinals, in that order.
std::string normalizeNumbers(std::string_view text);

// "forty-two", "one million, two hundred thirty-four thousand, five hundred sixty-seven", "minus five". The
// smallest 64-bit value has no negation and reads as its magnitude would not: callers never pass it.
std::string cardinalWords(std::int64_t n);

// "21st" -> "twenty-first": the leading digits as an ordinal (the suffix letters play no part); other text
// comes back unchanged.
std::string ordinalWords(std::string_view text);

// Cardinal words to ordinal words: "twenty-one" -> "twenty-first", "twelve" -> "twelfth".
std::string ordinalize(std::string_view words);

} // namespace corvenna::LuxTtsEnglishNormalizer
