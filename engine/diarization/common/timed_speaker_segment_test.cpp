#include "engine/diarization/common/diarization_result.h"
#include "engine/diarization/common/timed_speaker_segment.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(TimedSpeakerSegment, EverySegmentGetsItsOwnId) {
    const TimedSpeakerSegment a("S1", {0.5f}, 1.0f, 2.5f, 0.9f);
    const TimedSpeakerSegment b("S1", {0.5f}, 1.0f, 2.5f, 0.9f);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.speakerId, "S1");
    EXPECT_FLOAT_EQ(a.durationSeconds(), 1.5f);
}

TEST(TimedSpeakerSegment, DurationIsNotClamped) {
    EXPECT_FLOAT_EQ(TimedSpeakerSegment("S2", {}, 3.0f, 2.0f, 0).durationSeconds(), -1.0f);
}

TEST(DiarizationResult, HoldsWhatItIsGiven) {
    DiarizationResult result{{TimedSpeakerSegment("S1", {}, 0, 1, 1)},
                             std::nullopt,
                             std::nullopt,
                             PipelineTimings(1, 2, 3, 4, 5, 6)};
    EXPECT_EQ(result.segments.size(), 1u);
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.chunkEmbeddings);
    EXPECT_DOUBLE_EQ(result.timings->totalProcessingSeconds, 21);
}

} // namespace
} // namespace corvenna
