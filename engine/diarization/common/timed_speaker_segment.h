#pragma once

#include "platform/uuid.h"

#include <string>
#include <vector>

namespace corvenna {

// One speaker turn: who spoke from when to when, with the speaker's embedding and the producer's confidence.
struct TimedSpeakerSegment {
    // A new id every time a segment is made, so two segments of equal values still differ.
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    platform::Uuid id;
    std::string speakerId; // "S1", "S2", ... for the offline diarizer
    std::vector<float> embedding;
    float startTimeSeconds = 0; // from the start of the input
    float endTimeSeconds = 0;
    float qualityScore = 0;

    // End minus start, not clamped.
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

} // namespace corvenna
