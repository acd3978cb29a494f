#pragma once

#include "platform/uuid.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>

namespace corvenna {

// One speaker turn of a diarization timeline: slot speakerIndex speaks from startFrame up to, not including,
// endFrame (absolute frames since the timeline's last reset).
struct DiarizerSegment {
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);
    // Frames are the nearest integers (halves away from zero) to the times ÷ frameDurationSeconds; throws
    // std::invalid_argument when a quotient is not finite or not a 64-bit integer.
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime,
                                     bool finalized, float frameDurationSeconds, float activity = 0);

    platform::Uuid id; // fresh for every segment made
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0; // negative when an onset pad reaches before frame 0
    std::int64_t endFrame = 0;
    bool isFinalized = false;
    float frameDurationSeconds = 0;
    float activity = 0; // mean activity of the speech frames that formed the segment

    float startTime() const { return static_cast<float>(startFrame) * frameDurationSeconds; }
    float endTime() const { return static_cast<float>(endFrame) * frameDurationSeconds; }
    std::int64_t length() const { return endFrame - startFrame; }
    float duration() const { return static_cast<float>(endFrame - startFrame) * frameDurationSeconds; }
    // "Speaker " and the slot, counted from 0.
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments ([10, 20) and [20, 30)) overlap.
    bool overlaps(const DiarizerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    // The union span, with the length-weighted mean of both activities (0 when both lengths sum to 0 or
    // less); slot, finalization and id stay.
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }
    void extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

    // Equality and order look at the span and the slot only: by start, then end, then slot.
    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    friend std::strong_ordering operator<=>(const DiarizerSegment& a, const DiarizerSegment& b) {
        if (const auto c = a.startFrame <=> b.startFrame; c != 0)
            return c;
        if (const auto c = a.endFrame <=> b.endFrame; c != 0)
            return c;
        return a.speakerIndex <=> b.speakerIndex;
    }
};

} // namespace corvenna
