#pragma once

#include "engine/asr/batch/token_vocabulary.h"

#include <span>
#include <string>

namespace corvenna {

// The pieces of the ids joined with no separator (ids without a piece skipped), every "▁" made a space, tabs
// and Unicode space separators trimmed at both ends.
std::string joinTokenPieces(std::span<const int> ids, const TokenVocabulary& vocabulary);

} // namespace corvenna
