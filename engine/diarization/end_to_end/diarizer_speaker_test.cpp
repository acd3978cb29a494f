#include "engine/diarization/end_to_end/diarizer_speaker.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace corvenna {
namespace {

DiarizerSegment segment(std::int64_t start, std::int64_t end, bool finalized) {
    return DiarizerSegment(2, start, end, finalized, 0.5f);
}

TEST(DiarizerSpeaker, DescriptionCountsAndDurations) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.lastSegment(), std::nullopt);
    speaker.append(segment(0, 4, true));
    speaker.append(segment(10, 12, false));
    speaker.appendFinalized(segment(5, 6, true));
    EXPECT_EQ(speaker.segmentCount(), 3u);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2u);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1u);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 3.5f);
    EXPECT_FLOAT_EQ(speaker.finalizedSpeechDuration(), 2.5f);
    EXPECT_FLOAT_EQ(speaker.tentativeSpeechDuration(), 1.0f);
    EXPECT_EQ(speaker.numSpeechFrames(), 7);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 5);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 2);
    speaker.rename("Ada");
    EXPECT_EQ(speaker.description(), "Ada");
    speaker.rename(std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");
}

TEST(DiarizerSpeaker, LastSegmentPrefersTheTentativeList) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 0);
    speaker.appendFinalized(segment(20, 30, true));
    speaker.appendTentative(segment(5, 6, false));
    EXPECT_EQ(speaker.lastSegment()->startFrame, 5);
    EXPECT_EQ(speaker.popLast()->startFrame, 5);
    EXPECT_EQ(speaker.popLast()->startFrame, 20);
    EXPECT_EQ(speaker.popLast(), std::nullopt);
}

TEST(DiarizerSpeaker, FinalizeKeepsTheFinalizationFlag) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 0);
    speaker.appendTentative(segment(1, 2, false));
    speaker.finalize();
    ASSERT_EQ(speaker.finalizedSegmentCount(), 1u);
    EXPECT_FALSE(speaker.finalizedSegments()[0].isFinalized);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0u);
}

TEST(DiarizerSpeaker, SnapshotsRollbackAndCopies) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 1, "Ada");
    speaker.append(segment(0, 3, true));
    const auto snapshot = speaker.takeSnapshot();
    speaker.rename("Bea");
    speaker.reassign(3);
    speaker.append(segment(4, 5, false));
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Bea");
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_EQ(speaker.segmentCount(), 1u);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), "Ada");
    const DiarizerSpeaker first(snapshot);
    const DiarizerSpeaker second(snapshot);
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.finalizedSegments(), snapshot.finalizedSegments);
}

TEST(DiarizerSpeaker, PopWithPredicate) {
    DiarizerSpeaker speaker(platform::Uuid::random(), 0);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment&) { return true; }), std::nullopt);
    speaker.appendFinalized(segment(0, 2, true));
    speaker.appendTentative(segment(3, 4, false));
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame > 10; }), std::nullopt);
    EXPECT_EQ(speaker.segmentCount(), 2u);
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.segmentCount(), 2u);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame == 3; })->startFrame, 3);
    EXPECT_EQ(speaker.popLastFinalized()->startFrame, 0);
    speaker.appendTentative(segment(8, 9, false));
    EXPECT_EQ(speaker.popLast(false)->startFrame, 8);
    EXPECT_EQ(speaker.popLastTentative(), std::nullopt);
    speaker.appendTentative(segment(8, 9, false));
    speaker.clearTentative(false);
    EXPECT_FALSE(speaker.hasSegments());
}

} // namespace
} // namespace corvenna
