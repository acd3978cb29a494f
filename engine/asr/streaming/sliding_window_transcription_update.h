#pragma once

#include "engine/foundation/asr_result.h"
#include "platform/date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvenna {

// What the sliding-window recogniser publishes for each decoded window.
struct SlidingWindowTranscriptionUpdate {
    std::string text; // the window's text
    bool isConfirmed = false;
    float confidence = 0;
    platform::Date timestamp;
    std::vector<std::int64_t> tokenIds;    // the tokens this window added to the transcript
    std::vector<TokenTiming> tokenTimings; // one per added token, from the start of the stream
    std::optional<std::vector<std::string>> ctcDetectedTerms; // absent without vocabulary boosting
    std::optional<std::vector<std::string>> ctcAppliedTerms;  // absent when no term was applied

    std::vector<std::string> tokens() const {
        std::vector<std::string> pieces;
        pieces.reserve(tokenTimings.size());
        for (const TokenTiming& timing : tokenTimings)
            pieces.push_back(timing.token);
        return pieces;
    }
};

} // namespace corvenna
