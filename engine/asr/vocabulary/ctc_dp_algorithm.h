#pragma once

#include "engine/asr/vocabulary/ctc_log_probs.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// Finds a keyword's CTC token sequence anywhere in a matrix of log-probabilities: the keyword may start and
// end at any frame. A token id of -1 is a wildcard that takes one or more frames at no cost. Pure functions.
struct CtcDPAlgorithm {
    // The score of an impossible placement; candidates at or below half of it count as impossible too.
    static constexpr float unreachable = -3.4028235e38f;

    struct Tables {
        // T + 1 rows of N + 1 entries; row t covers frames 0 to t-1. dp[t][i] is the best score of a path
        // that has emitted the first i symbols; backtrack is where its first symbol began; lastMatch one past
        // the last frame spent on a symbol.
        std::vector<std::vector<float>> dp;
        std::vector<std::vector<std::int64_t>> backtrack;
        std::vector<std::vector<std::int64_t>> lastMatch;
    };

    struct Match {
        float score = 0; // summed log-probability / non-wildcard tokens
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0; // exclusive

        friend bool operator==(const Match&, const Match&) = default;
    };

    static Tables fillDPTable(std::span<const std::vector<float>> logProbs,
                              std::span<const std::int64_t> keywordTokens, std::int64_t blankId);

    // Every local best end of the keyword scoring at least minScore (or the single best end when there is no
    // local peak), merged where they overlap when asked. Needs memory for a few rows only.
    static std::vector<Match> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                                  std::span<const std::int64_t> keywordTokens, float minScore,
                                                  bool mergeOverlap, std::int64_t blankId);

    // The best single placement inside frames [searchStartFrame, searchEndFrame), in frames of the whole
    // matrix; (-infinity, s, s) when the window is shorter than the keyword.
    static Match ctcWordSpotConstrained(std::span<const std::vector<float>> logProbs,
                                        std::span<const std::int64_t> keywordTokens,
                                        std::int64_t searchStartFrame, std::int64_t searchEndFrame,
                                        std::int64_t blankId);

    static std::int64_t nonWildcardCount(std::span<const std::int64_t> keywordTokens);
};

} // namespace corvenna
