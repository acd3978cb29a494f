#pragma once

#include "engine/diarization/end_to_end/diarizer_segment.h"

#include <cstdint>
#include <vector>

namespace corvenna {

// One chunk of model output for a diarization timeline. Prediction buffers are frame-major: frame f, slot s
// at f × numSpeakers + s. The frame counts are expected to match the buffers; nothing checks it here.
struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::int64_t startFrame = 0; // absolute frame of the first finalized prediction
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }

    // The value of slot `speaker` at `frame` of that part of the chunk (counted from its start); 0 for a
    // frame or slot outside it.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

// What a timeline answers for one chunk.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments; // segments that became final in this step
    std::vector<DiarizerSegment> tentativeSegments; // the complete tentative set after this step
    DiarizerChunkResult chunkResult;                // the chunk the step consumed
};

} // namespace corvenna
