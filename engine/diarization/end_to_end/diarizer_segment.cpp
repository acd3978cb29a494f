#include "engine/diarization/end_to_end/diarizer_segment.h"

#include "engine/diarization/end_to_end/diarizer_timeline_config.h"

namespace corvenna {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndexValue, std::int64_t startFrameValue,
                                 std::int64_t endFrameValue, bool finalized, float frameDurationSecondsValue,
                                 float activityValue)
    : id(platform::Uuid::random()), speakerIndex(speakerIndexValue), startFrame(startFrameValue),
      endFrame(endFrameValue), isFinalized(finalized), frameDurationSeconds(frameDurationSecondsValue),
      activity(activityValue) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime,
                                           bool finalized, float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, framesForSeconds(startTime, frameDurationSeconds),
                           framesForSeconds(endTime, frameDurationSeconds), finalized, frameDurationSeconds,
                           activity);
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const auto a = length();
    const auto b = other.length();
    activity = a + b <= 0 ? 0.0f
                          : (activity * static_cast<float>(a) + other.activity * static_cast<float>(b)) /
                                static_cast<float>(a + b);
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

} // namespace corvenna
