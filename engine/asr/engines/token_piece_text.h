#pragma once

#include "engine/asr/batch/token_vocabulary.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The pieces of the ids joined with no separator (ids without a piece skipped), every "▁" made a space, tabs
// and Unicode space separators trimmed at both ends.
std::string joinTokenPieces(std::span<const int> ids, const TokenVocabulary& vocabulary);

// A decoded text split into its bracketed tags ("<|label|>", a label holding no "|"; a marker with a "|"
// inside stays text) and the text around them, untrimmed.
struct BracketedTags {
    std::string text;
    std::vector<std::string> tags; // the labels, in order
};
BracketedTags separateBracketedTags(std::string_view raw);

} // namespace corvenna
