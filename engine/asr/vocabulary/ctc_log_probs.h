#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvenna {

// Per-frame natural-log probabilities over a CTC vocabulary: one row per encoder frame in time order, the
// blank at its own column.
using CtcLogProbMatrix = std::vector<std::vector<float>>;

// Token id to vocabulary piece; a piece that begins a word starts with "▁".
using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;

// A value of a caller's matrix as the decoders read it: NaN and +infinity are no probabilities, so they
// count as impossible (-infinity) and never win a comparison or a sort.
inline float readLogProb(float value) {
    return std::isnan(value) || value == std::numeric_limits<float>::infinity()
               ? -std::numeric_limits<float>::infinity()
               : value;
}

} // namespace corvenna
