#pragma once

#include "app/library/vocabulary.h"

#include <string>
#include <string_view>

namespace vellorquin::TextProcessing {

// Replaces every whole-word occurrence of a vocabulary phrase, found without regard to letter case, by the
// entry's replacement, inserted literally. Entries with a blank phrase or an empty replacement take no part;
// the longest phrase wins at a position, and among equal phrases the first entry. A whole word is not
// preceded or followed by a Unicode letter, number or underscore. Returns the text unchanged when nothing
// applies.
std::string replaceVocabulary(std::string_view text, const Vocabulary& entries);

// Word-level edit distance between the texts divided by the number of reference words; 0 when both have
// no words, 1 when only the reference has none. Words are runs of letters and numbers, compared in lower
// case under canonical equivalence. Not clamped: many extra words give values above 1.
double wordErrorRate(std::string_view reference, std::string_view hypothesis);

} // namespace vellorquin::TextProcessing
