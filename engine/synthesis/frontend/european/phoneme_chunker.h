#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Splits a long phoneme string into pieces an acoustic model takes in one call, cutting where possible
// right after a blank or a boundary punctuation mark.
namespace corvenna::PhonemeChunker {

// "," "." ";" ":" "!" "?" "…" "—".
const CanonicalTextSet& defaultBoundaryPunctuation();

// Pieces of at most maxLength units each (Unicode scalars, or characters when countsUnicodeScalars is false),
// every one trimmed of white space and non-empty; together they hold the text's non-blank units in order. A
// maxLength below 1 counts as 1.
std::vector<std::string> chunk(std::string_view text, std::int64_t maxLength,
                               const CanonicalTextSet& boundaryPunctuation = defaultBoundaryPunctuation(),
                               bool countsUnicodeScalars = true);

} // namespace corvenna::PhonemeChunker
