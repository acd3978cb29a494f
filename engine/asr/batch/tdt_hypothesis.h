#pragma once

#include "engine/asr/batch/tdt_decoder_state.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvenna {

// The result of one decode call. ySequence, timestamps, tokenDurations and tokenConfidences run in parallel,
// as do suppressedTokens and suppressedTimestamps.
struct TdtHypothesis {
    float score = 0; // sum of the emitted tokens' confidences
    std::vector<std::int64_t> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<std::int64_t> timestamps;     // frame found plus the call's global frame offset
    std::vector<std::int64_t> tokenDurations; // frames each token advanced
    std::vector<float> tokenConfidences;      // 0...1
    // Tokens found before the call's emission frame, held back, and their global frames.
    std::vector<std::int64_t> suppressedTokens;
    std::vector<std::int64_t> suppressedTimestamps;
    // The last non-blank token found in the call; without one, the state's last token at the start.
    std::optional<std::int64_t> lastToken;

    // No token emitted and none held back.
    bool isEmpty() const { return ySequence.empty() && suppressedTokens.empty(); }
};

} // namespace corvenna
