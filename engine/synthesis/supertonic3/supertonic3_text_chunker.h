#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Cuts a text into chunks of at most maxLen characters (grapheme clusters) that the models take in one
// pass: at paragraph breaks first, then at sentence ends, then at commas, then between words, packing
// neighbouring pieces greedily (the joint " " or ", " counts towards the length). Paragraphs are never
// merged; a word longer than maxLen is a chunk of its own. Chunks are trimmed and never empty; a blank text
// gives none.
namespace Supertonic3TextChunker {

std::vector<std::string> chunk(std::string_view text, int maxLen);

// The pieces between paragraph breaks (a line break, any white space, a line break), untrimmed.
std::vector<std::string> splitParagraphs(std::string_view text);
// Sentences ending at ".", "!" or "?" and the white space after it, unless the mark closes an abbreviation
// such as "Dr." or "e.g." (case-sensitive).
std::vector<std::string> splitSentences(std::string_view text);

} // namespace Supertonic3TextChunker

} // namespace corvenna
