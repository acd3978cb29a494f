#include "engine/diarization/common/timed_speaker_segment.h"

namespace corvenna {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerIdValue, std::vector<float> embeddingValue,
                                         float startTimeSecondsValue, float endTimeSecondsValue,
                                         float qualityScoreValue)
    : id(platform::Uuid::random()), speakerId(std::move(speakerIdValue)),
      embedding(std::move(embeddingValue)), startTimeSeconds(startTimeSecondsValue),
      endTimeSeconds(endTimeSecondsValue), qualityScore(qualityScoreValue) {}

} // namespace corvenna
