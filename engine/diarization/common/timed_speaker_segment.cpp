#include "engine/diarization/common/timed_speaker_segment.h"

namespace corvenna {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding,
                                         float startTimeSeconds, float endTimeSeconds, float qualityScore)
    : id(platform::Uuid::random()), speakerId(std::move(speakerId)), embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds), endTimeSeconds(endTimeSeconds), qualityScore(qualityScore) {}

} // namespace corvenna
