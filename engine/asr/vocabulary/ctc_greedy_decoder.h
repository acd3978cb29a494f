#pragma once

#include "engine/asr/vocabulary/ctc_log_probs.h"
#include "platform/neural/multi_array.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

// ln(e^a + e^b) with the larger term factored out, in single precision; -infinity on one side gives the
// other.
float logAddExp(float a, float b);

// The text of the ids: their pieces joined, "▁" made a space, tabs and spaces trimmed at both ends; ids
// without a piece are skipped.
std::string decodeCtcTokenIds(std::span<const std::int64_t> ids, const CtcVocabulary& vocabulary);

// The tokens of a best path of frame ids: an id is kept when it is not the blank and differs from the frame
// before (blank frames included), so a token on both sides of a blank stays twice.
template <std::integral Id> std::vector<Id> collapseCtcPath(std::span<const Id> frameIds, Id blankId) {
    std::vector<Id> kept;
    std::optional<Id> previous;
    for (const Id id : frameIds) {
        if (id != blankId && id != previous)
            kept.push_back(id);
        previous = id;
    }
    return kept;
}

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
