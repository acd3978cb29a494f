#pragma once

#include "engine/asr/vocabulary/ctc_log_probs.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <span>
#include <string>

namespace corvenna {

// ln(e^a + e^b) with the larger term factored out, in single precision; -infinity on one side gives the
// other.
float logAddExp(float a, float b);

// The text of the ids: their pieces joined, "▁" made a space, tabs and spaces trimmed at both ends; ids
// without a piece are skipped.
std::string decodeCtcTokenIds(std::span<const std::int64_t> ids, const CtcVocabulary& vocabulary);

// Best path: the arg-max of every frame (the lowest index on ties; empty rows skipped), repeats collapsed,
// blanks dropped.
std::string ctcGreedyDecode(const CtcLogProbMatrix& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);
// The same over a [1, T, V] array (read through its strides, any element type); an array of fewer than three
// dimensions gives the empty text.
std::string ctcGreedyDecode(const platform::neural::MultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

// The rows of a [1, T, V] array as a matrix; empty for fewer than three dimensions.
CtcLogProbMatrix ctcMatrixFromArray(const platform::neural::MultiArray& logProbs);

} // namespace corvenna
