#pragma once

#include <string>
#include <string_view>

// Texts of vocabulary pieces, as the seam and word code of the batch recogniser reads them.
namespace corvenna::word_piece_text {

inline constexpr std::string_view kWordBoundary = "\u2581";

// General categories of one scalar: P* (Pc, Pd, Ps, Pe, Pi, Pf, Po), the symbols Sm, Sc, Sk and So, and Zs.
bool isPunctuation(char32_t scalar);
bool isSymbol(char32_t scalar);
bool isSpaceSeparator(char32_t scalar);

// Begins with the word-boundary mark "▁" or with a space: the piece starts a word.
bool isMarked(std::string_view piece);
// The text with every "▁" replaced by one space.
std::string withBoundariesAsSpaces(std::string_view text);
// Not empty, and every scalar is punctuation (P*) or a symbol (Sm, Sc, Sk, So).
bool isPunctuationOrSymbolOnly(std::string_view text);
// The scalars of the text without those at both ends for which `edge` holds.
std::u32string trimmedScalars(std::string_view text, bool (*edge)(char32_t));
// Without the scalars at both ends that are tabs, space separators (Zs) or punctuation (P*).
std::string trimmedOfSpacesAndPunctuation(std::string_view text);

} // namespace corvenna::word_piece_text
