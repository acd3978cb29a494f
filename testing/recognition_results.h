#pragma once

// What the batch recogniser's tests read from a result: token ids, the frames the tokens were found at
// (undoing the default emission delay of one frame), and a finished progress stream. Header-only.

#include "engine/foundation/asr_result.h"
#include "engine/models/progress_emitter.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace testing_support {

inline std::vector<std::int64_t> tokensOf(const corvenna::ASRResult& result) {
    std::vector<std::int64_t> tokens;
    for (const auto& timing : *result.tokenTimings)
        tokens.push_back(timing.tokenId);
    return tokens;
}

inline std::vector<std::int64_t> framesOf(const corvenna::ASRResult& result) {
    std::vector<std::int64_t> frames;
    for (const auto& timing : *result.tokenTimings)
        frames.push_back(std::llround(timing.startTime / 0.08) + 1);
    return frames;
}

// Every value of a stream, in order; the stream must end (or its error is thrown).
inline std::vector<double> drain(corvenna::ProgressStream& stream) {
    std::vector<double> values;
    while (const auto value = stream.next())
        values.push_back(*value);
    return values;
}

} // namespace testing_support
