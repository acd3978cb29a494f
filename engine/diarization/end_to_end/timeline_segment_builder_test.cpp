#include "engine/diarization/end_to_end/timeline_segment_builder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

struct Span {
    std::int64_t start, end;
    float activity;
};

// One slot, fed chunk by chunk as a timeline does: a finalized pass advancing the cursor, then a tentative
// pass.
class OneSlot {
public:
    explicit OneSlot(DiarizerTimelineConfig config) : config_(config), scratches_(1) {}

    void chunk(const std::vector<float>& finalized, const std::vector<float>& tentative) {
        finalizedOut.clear();
        tentativeOut.clear();
        updateSegments(config_, cursor_, scratches_, speakers, finalized, true, false, finalizedOut,
                       tentativeOut);
        cursor_ += static_cast<std::int64_t>(finalized.size());
        updateSegments(config_, cursor_, scratches_, speakers, tentative, false, true, finalizedOut,
                       tentativeOut);
    }
    static std::vector<Span> spans(const std::vector<DiarizerSegment>& segments) {
        std::vector<Span> out;
        for (const auto& s : segments)
            out.push_back({s.startFrame, s.endFrame, s.activity});
        return out;
    }
    const SegmentScratch& scratch() const { return scratches_[0]; }

    std::vector<DiarizerSegment> finalizedOut, tentativeOut;
    DiarizerSpeakerMap speakers;

private:
    DiarizerTimelineConfig config_;
    std::vector<SegmentScratch> scratches_;
    std::int64_t cursor_ = 0;
};

void expectSpans(const std::vector<DiarizerSegment>& segments, const std::vector<Span>& expected) {
    const auto actual = OneSlot::spans(segments);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].start, expected[i].start) << i;
        EXPECT_EQ(actual[i].end, expected[i].end) << i;
        EXPECT_NEAR(actual[i].activity, expected[i].activity, 1e-6) << i;
    }
}

DiarizerTimelineConfig config(std::int64_t onPad = 0, std::int64_t offPad = 0, std::int64_t minOn = 0,
                              std::int64_t minOff = 0) {
    auto c = DiarizerTimelineConfig::defaults(1, 0.08f);
    c.onsetPadFrames = onPad;
    c.offsetPadFrames = offPad;
    c.minFramesOn = minOn;
    c.minFramesOff = minOff;
    return c;
}

TEST(TimelineSegmentBuilder, WorkedExamples) {
    OneSlot plain(config());
    plain.chunk({0.9f, 0.9f, 0.1f, 0.1f}, {});
    expectSpans(plain.finalizedOut, {{0, 2, 0.9f}});
    EXPECT_TRUE(plain.tentativeOut.empty());
    ASSERT_TRUE(plain.speakers.contains(0));
    EXPECT_EQ(plain.speakers.at(0)->finalizedSegmentCount(), 1u);

    OneSlot bridged(config(0, 0, 0, 2));
    bridged.chunk({0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0, 0, 0, 0, 0}, {});
    expectSpans(bridged.finalizedOut, {{0, 4, 0.9f}});

    OneSlot open(config());
    open.chunk({0.1f, 0.9f}, {0.9f, 0.9f});
    EXPECT_TRUE(open.finalizedOut.empty());
    expectSpans(open.tentativeOut, {{1, 4, 0.9f}});
    open.chunk({0.9f, 0.1f}, {});
    expectSpans(open.finalizedOut, {{1, 3, 0.9f}});
    EXPECT_TRUE(open.tentativeOut.empty());

    OneSlot padded(config(1, 1));
    padded.chunk({0.9f, 0.9f, 0.1f, 0.1f}, {});
    EXPECT_TRUE(padded.finalizedOut.empty());
    expectSpans(padded.tentativeOut, {{-1, 3, 0.9f}});
    padded.chunk({0.1f}, {});
    EXPECT_TRUE(padded.finalizedOut.empty());
    padded.chunk({0.1f}, {});
    expectSpans(padded.finalizedOut, {{-1, 3, 0.9f}});

    OneSlot shortRun(config(0, 0, 3));
    shortRun.chunk({0.9f, 0.9f, 0.1f, 0.1f}, {});
    EXPECT_TRUE(shortRun.finalizedOut.empty());
    EXPECT_TRUE(shortRun.tentativeOut.empty());
    EXPECT_TRUE(shortRun.speakers.empty());
}

TEST(TimelineSegmentBuilder, ThresholdsAreStrictAtOnsetAndOffset) {
    auto c = config();
    c.onsetThreshold = 0.5f;
    c.offsetThreshold = 0.5f;
    OneSlot slot(c);
    slot.chunk({0.5f, 0.6f, 0.5f, 0.4f, 0.0f}, {});
    expectSpans(slot.finalizedOut, {{1, 3, 0.55f}});

    c.onsetThreshold = 0.7f;
    c.offsetThreshold = 0.3f;
    OneSlot hysteresis(c);
    hysteresis.chunk({0.6f, 0.8f, 0.5f, 0.4f, 0.2f, 0.6f}, {});
    expectSpans(hysteresis.finalizedOut, {{1, 4, (0.8f + 0.5f + 0.4f) / 3}});
}

TEST(TimelineSegmentBuilder, NotANumberNeitherStartsNorContinuesSpeech) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    OneSlot slot(config());
    slot.chunk({nan, 0.9f, nan, 0.9f, 0.0f}, {});
    expectSpans(slot.finalizedOut, {{1, 2, 0.9f}, {3, 4, 0.9f}});
}

TEST(TimelineSegmentBuilder, EmptyTentativeBufferStillReportsPendingAndOpenRuns) {
    OneSlot slot(config(0, 2));
    slot.chunk({0.9f, 0.9f}, {});
    expectSpans(slot.tentativeOut, {{0, 4, 0.9f}});
    OneSlot pending(config(0, 0, 0, 5));
    pending.chunk({0.9f, 0.0f}, {});
    EXPECT_TRUE(pending.finalizedOut.empty());
    expectSpans(pending.tentativeOut, {{0, 1, 0.9f}});
    // A chunk without finalized frames changes no state; the pending segment is still reported.
    const auto before = pending.scratch();
    pending.chunk({}, {0.0f});
    EXPECT_EQ(pending.scratch(), before);
    expectSpans(pending.tentativeOut, {{0, 1, 0.9f}});
}

TEST(TimelineSegmentBuilder, OnsetOnTheLastTentativeFrame) {
    OneSlot slot(config(0, 0, 1));
    slot.chunk({0.0f}, {0.0f, 0.9f});
    expectSpans(slot.tentativeOut, {{2, 3, 0.9f}});
    OneSlot tooShort(config(0, 0, 2));
    tooShort.chunk({0.0f}, {0.0f, 0.9f});
    EXPECT_TRUE(tooShort.tentativeOut.empty());
}

TEST(TimelineSegmentBuilder, ActivityAveragesTheEvaluatedPredictions) {
    OneSlot sigmoids(config());
    sigmoids.chunk({0.6f, 0.8f, 0.0f}, {});
    expectSpans(sigmoids.finalizedOut, {{0, 2, 0.7f}});
    auto c = config();
    c.activityType = DiarizerActivityType::logits;
    OneSlot logits(c);
    logits.chunk({0.6f, 0.8f, 0.0f}, {});
    const float expected = (std::log(0.6f / 0.4f) + std::log(0.8f / 0.2f)) / 2;
    expectSpans(logits.finalizedOut, {{0, 2, expected}});
}

TEST(TimelineSegmentBuilder, WithoutStoringNoSpeakerIsMade) {
    auto c = config();
    c.storeSegments = false;
    OneSlot slot(c);
    slot.chunk({0.9f, 0.0f}, {0.9f});
    EXPECT_EQ(slot.finalizedOut.size(), 1u);
    EXPECT_EQ(slot.tentativeOut.size(), 1u);
    EXPECT_TRUE(slot.speakers.empty());
}

TEST(TimelineSegmentBuilder, SlotsAreEmittedInAscendingOrder) {
    auto c = DiarizerTimelineConfig::defaults(2, 0.08f);
    std::vector<SegmentScratch> scratches(2);
    DiarizerSpeakerMap speakers;
    std::vector<DiarizerSegment> finalized, tentative;
    updateSegments(c, 0, scratches, speakers, {{0.0f, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f}}, true, false, finalized,
                   tentative);
    ASSERT_EQ(finalized.size(), 2u);
    EXPECT_EQ(finalized[0].speakerIndex, 0);
    EXPECT_EQ(finalized[0].startFrame, 1);
    EXPECT_EQ(finalized[1].speakerIndex, 1);
    EXPECT_EQ(finalized[1].startFrame, 0);
    EXPECT_EQ(speakers.size(), 2u);
}

} // namespace
} // namespace corvenna
