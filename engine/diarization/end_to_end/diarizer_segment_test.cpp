#include "engine/diarization/end_to_end/diarizer_segment.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DiarizerSegment, DerivedValuesAndLabel) {
    const DiarizerSegment segment(2, 10, 25, true, 0.08f, 0.5f);
    EXPECT_FLOAT_EQ(segment.startTime(), 0.8f);
    EXPECT_FLOAT_EQ(segment.endTime(), 2.0f);
    EXPECT_EQ(segment.length(), 15);
    EXPECT_FLOAT_EQ(segment.duration(), 15 * 0.08f);
    EXPECT_EQ(segment.speakerLabel(), "Speaker 2");
    EXPECT_EQ(DiarizerSegment(0, 0, 1, false, 0.08f).speakerLabel(), "Speaker 0");
    const auto fromTimes = DiarizerSegment::fromTimes(1, 0.75f, 1.25f, false, 0.5f);
    EXPECT_EQ(fromTimes.startFrame, 2);
    EXPECT_EQ(fromTimes.endFrame, 3);
}

TEST(DiarizerSegment, EqualityAndOrderLookAtSpanAndSlot) {
    const DiarizerSegment a(1, 10, 20, true, 0.08f, 0.1f);
    const DiarizerSegment b(1, 10, 20, false, 0.04f, 0.9f);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a, b);
    EXPECT_LT(DiarizerSegment(3, 10, 15, true, 0.08f), DiarizerSegment(0, 10, 20, true, 0.08f));
    EXPECT_LT(DiarizerSegment(0, 10, 20, true, 0.08f), DiarizerSegment(1, 10, 20, true, 0.08f));
    EXPECT_LT(DiarizerSegment(5, 9, 30, true, 0.08f), DiarizerSegment(0, 10, 11, true, 0.08f));
    EXPECT_GE(DiarizerSegment(1, 10, 20, true, 0.08f), a);
}

TEST(DiarizerSegment, OverlapAbsorbAndExtend) {
    DiarizerSegment a(0, 0, 10, true, 0.08f, 0.5f);
    const DiarizerSegment b(0, 20, 30, false, 0.08f, 0.9f);
    EXPECT_TRUE(DiarizerSegment(0, 10, 20, true, 0.08f).overlaps(DiarizerSegment(0, 20, 30, true, 0.08f)));
    EXPECT_FALSE(a.overlaps(b));
    const auto id = a.id;
    a.absorb(b);
    EXPECT_EQ(a.startFrame, 0);
    EXPECT_EQ(a.endFrame, 30);
    EXPECT_FLOAT_EQ(a.activity, 0.7f);
    EXPECT_TRUE(a.isFinalized);
    EXPECT_EQ(a.id, id);
    DiarizerSegment empty(0, 5, 5, true, 0.08f, 0.3f);
    empty.absorb(DiarizerSegment(0, 7, 7, true, 0.08f, 0.6f));
    EXPECT_EQ(empty.activity, 0.0f);
    a.extendEnd(25);
    EXPECT_EQ(a.endFrame, 30);
    a.extendEnd(40);
    a.extendStart(-3);
    EXPECT_EQ(a.endFrame, 40);
    EXPECT_EQ(a.startFrame, -3);
}

} // namespace
} // namespace corvenna
