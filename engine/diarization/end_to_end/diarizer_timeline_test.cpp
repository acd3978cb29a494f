#include "engine/diarization/end_to_end/diarizer_timeline.h"
#include "engine/diarization/end_to_end/diarizer_timeline_error.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace corvenna {
namespace {

DiarizerTimelineConfig slots(std::int64_t count) {
    return DiarizerTimelineConfig::defaults(count, 0.08f);
}

TEST(DiarizerTimeline, StoredFramesAreTrimmedWhileTheCursorRunsOn) {
    auto config = slots(4);
    config.maxStoredFrames = 2;
    DiarizerTimeline timeline(config);
    std::vector<float> first(12), second(8);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = 0.01f * static_cast<float>(i);
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = 0.2f + 0.01f * static_cast<float>(i);
    timeline.addPredictions(first, {});
    timeline.addPredictions(second, {});
    EXPECT_EQ(timeline.finalizedPredictions(), std::vector<float>(second.begin(), second.end()));
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 2)));
    EXPECT_EQ(timeline.probability(0, 3), second[0]);
    EXPECT_EQ(timeline.probability(3, 4), second[7]);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 5)));
    EXPECT_TRUE(std::isnan(timeline.probability(4, 3)));
    EXPECT_TRUE(std::isnan(timeline.probability(-1, 3)));
}

TEST(DiarizerTimeline, KeepingNoFramesStillBuildsSegments) {
    auto config = slots(1);
    config.maxStoredFrames = 0;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions({0.9f, 0.9f, 0.0f}, {0.9f});
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments.size(), 1u);
    timeline.finalize();
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
}

TEST(DiarizerTimeline, MisalignedBuffersChangeNothing) {
    DiarizerTimeline timeline(slots(4));
    timeline.addPredictions(std::vector<float>(8, 0.9f), {});
    const auto before = timeline.takeSnapshot();
    try {
        timeline.addPredictions(std::vector<float>(10, 0.9f), {});
        FAIL();
    } catch (const DiarizerTimelineError& e) {
        EXPECT_EQ(e.kind(), DiarizerTimelineError::Kind::misalignedFinalizedPredictions);
        EXPECT_EQ(e.valueCount(), 10);
        EXPECT_EQ(e.slotCount(), 4);
    }
    try {
        timeline.addPredictions(std::vector<float>(4, 0.9f), std::vector<float>(3, 0.9f));
        FAIL();
    } catch (const DiarizerTimelineError& e) {
        EXPECT_EQ(e.kind(), DiarizerTimelineError::Kind::misalignedTentativePredictions);
    }
    EXPECT_THROW(timeline.rebuild(std::vector<float>(5), {}, true, true), DiarizerTimelineError);
    EXPECT_THROW(DiarizerTimeline(std::vector<float>(3), slots(2), true), DiarizerTimelineError);
    EXPECT_EQ(timeline.numFinalizedFrames(), before.numFinalizedFrames);
    EXPECT_EQ(timeline.finalizedPredictions(), before.finalizedPredictions);
    EXPECT_EQ(timeline.speakers().size(), 4u);
}

TEST(DiarizerTimeline, NegativeSlotsOrLimitsAreRefused) {
    auto config = slots(-1);
    EXPECT_THROW(DiarizerTimeline{config}, std::invalid_argument);
    config = slots(2);
    config.maxStoredFrames = -3;
    EXPECT_THROW(DiarizerTimeline{config}, std::invalid_argument);
    DiarizerTimeline none(slots(0));
    EXPECT_THROW(none.addPredictions({0.5f}, {}), DiarizerTimelineError);
    EXPECT_NO_THROW(none.addPredictions({}, {}));
    EXPECT_EQ(none.numFrames(), 0);
}

TEST(DiarizerTimeline, ProbabilitiesOnBothSidesOfTheCursor) {
    DiarizerTimeline timeline(slots(2));
    timeline.addPredictions({0.1f, 0.2f}, {0.3f, 0.4f, 0.5f, 0.6f});
    EXPECT_EQ(timeline.probability(1, 0), 0.2f);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 1)));
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 0)));
    EXPECT_EQ(timeline.tentativeProbability(0, 1), 0.3f);
    EXPECT_EQ(timeline.tentativeProbability(1, 2), 0.6f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 3)));
    EXPECT_EQ(timeline.numTentativeFrames(), 2);
    EXPECT_EQ(timeline.numFrames(), 3);
    EXPECT_FLOAT_EQ(timeline.duration(), 3 * 0.08f);
    EXPECT_FLOAT_EQ(timeline.tentativeDuration(), 2 * 0.08f);
    EXPECT_FLOAT_EQ(timeline.finalizedDuration(), 0.08f);
}

TEST(DiarizerTimeline, UpdatesCarryTheWholeTentativeSet) {
    DiarizerTimeline timeline(slots(2));
    auto update = timeline.addPredictions({0.9f, 0.0f}, {0.9f, 0.0f, 0.9f, 0.9f});
    EXPECT_TRUE(update.finalizedSegments.empty());
    ASSERT_EQ(update.tentativeSegments.size(), 2u);
    EXPECT_EQ(update.tentativeSegments[0].speakerIndex, 0);
    EXPECT_EQ(update.tentativeSegments[0].startFrame, 0);
    EXPECT_EQ(update.tentativeSegments[0].endFrame, 3);
    EXPECT_EQ(update.tentativeSegments[1].speakerIndex, 1);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 1);
    EXPECT_EQ(update.chunkResult.tentativeFrameCount, 2);
    update = timeline.addPredictions({0.9f, 0.0f}, {0.0f, 0.9f});
    ASSERT_EQ(update.tentativeSegments.size(), 2u);
    EXPECT_EQ(update.tentativeSegments[0].endFrame, 2);
    EXPECT_EQ(update.tentativeSegments[1].startFrame, 2);
    // Each speaker keeps only the current tentative segments.
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1u);
}

TEST(DiarizerTimeline, FinalizeMovesTentativeSegmentsEvenWithoutTentativeFrames) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.9f, 0.9f}, {});
    const auto frames = timeline.numFinalizedFrames();
    const auto predictions = timeline.finalizedPredictions();
    ASSERT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1u);
    timeline.finalize();
    EXPECT_EQ(timeline.numFinalizedFrames(), frames);
    EXPECT_EQ(timeline.finalizedPredictions(), predictions);
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0u);
    ASSERT_EQ(speaker->finalizedSegmentCount(), 1u);
    EXPECT_FALSE(speaker->finalizedSegments()[0].isFinalized);
}

TEST(DiarizerTimeline, RebuildAndWholeBufferConstruction) {
    auto timeline = DiarizerTimeline({0.9f, 0.9f, 0.0f, 0.9f}, {0.9f}, slots(1), false);
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.numTentativeFrames(), 1);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 1u);
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1u);
    timeline.upsertSpeaker("Ada", 0);
    const auto update = timeline.rebuild({0.0f, 0.9f}, {}, true, true);
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 2);
    ASSERT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Ada");
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 1u);
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 0u);
    const DiarizerTimeline all({0.9f, 0.0f}, slots(1), true);
    EXPECT_EQ(all.numFinalizedFrames(), 2);
}

TEST(DiarizerTimeline, ResetsKeepOrDropSpeakers) {
    DiarizerTimeline timeline(slots(3));
    timeline.addPredictions({0.9f, 0.9f, 0.9f}, {});
    timeline.upsertSpeaker("Ada", 1);
    const auto id = timeline.speakers().at(1)->id();
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().size(), 3u);
    EXPECT_EQ(timeline.speakers().at(1)->id(), id);
    EXPECT_EQ(timeline.speakers().at(1)->name(), "Ada");
    EXPECT_FALSE(timeline.hasSegments());
    EXPECT_EQ(timeline.numFrames(), 0);
    timeline.resetKeepingSpeakersWhere(
        [](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
    EXPECT_EQ(timeline.speakers().size(), 1u);
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimeline, UpsertByNameChoosesSlots) {
    DiarizerTimeline timeline(slots(2));
    const auto first = timeline.upsertSpeaker("Ada");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index(), 0);
    const auto second = timeline.upsertSpeaker(std::nullopt);
    EXPECT_EQ(second->index(), 1);
    EXPECT_EQ(timeline.upsertSpeaker("Cy"), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Cy", 2), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Cy", -1), nullptr);
    const auto renamed = timeline.upsertSpeaker("Bea", 1);
    EXPECT_EQ(renamed, second);
    EXPECT_EQ(second->name(), "Bea");
    timeline.upsertSpeaker(std::nullopt, 1);
    EXPECT_EQ(second->name(), std::nullopt);
    auto quiet = slots(2);
    quiet.storeSegments = false;
    DiarizerTimeline withoutStoring(quiet);
    EXPECT_TRUE(withoutStoring.upsertSpeaker("Ada", 1));
}

TEST(DiarizerTimeline, ReplacingASpeakerCanTakeTheCurrentRun) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.0f, 0.9f, 0.9f}, {});
    const auto automatic = timeline.speakers().at(0);
    ASSERT_EQ(automatic->tentativeSegmentCount(), 1u);
    const auto named = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), 7, "Ada");
    EXPECT_EQ(timeline.upsertSpeaker(named, 0, true), named);
    EXPECT_EQ(named->index(), 0);
    EXPECT_EQ(named->tentativeSegmentCount(), 1u);
    EXPECT_EQ(automatic->segmentCount(), 0u);
    // The run goes on under the new speaker.
    timeline.addPredictions({0.9f, 0.0f}, {});
    EXPECT_EQ(named->finalizedSegmentCount(), 1u);
    EXPECT_EQ(named->finalizedSegments()[0].startFrame, 1);

    DiarizerTimeline forgetting(slots(1));
    forgetting.addPredictions({0.9f, 0.9f}, {});
    const auto other = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), 0);
    forgetting.upsertSpeaker(other, 0, false);
    EXPECT_EQ(other->segmentCount(), 0u);
    const auto update = forgetting.addPredictions({0.0f, 0.0f}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
}

TEST(DiarizerTimeline, RemoveSpeaker) {
    DiarizerTimeline timeline(slots(2));
    timeline.addPredictions({0.9f, 0.0f}, {});
    EXPECT_EQ(timeline.removeSpeaker(5, true), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(1, false), nullptr);
    const auto removed = timeline.removeSpeaker(0, true);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(timeline.speakers().empty());
    const auto update = timeline.addPredictions({0.0f, 0.0f}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
}

TEST(DiarizerTimeline, RollbackAndSnapshots) {
    DiarizerTimeline timeline(slots(2));
    timeline.addPredictions({0.9f, 0.0f}, {});
    timeline.upsertSpeaker("Ada", 0);
    const auto snapshot = timeline.takeSnapshot();
    timeline.upsertSpeaker("Bea", 1);
    timeline.upsertSpeaker("Cy", 0);
    timeline.addPredictions({0.9f, 0.9f, 0.0f, 0.9f}, {});
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.numFinalizedFrames(), 1);
    ASSERT_TRUE(timeline.speakers().contains(1));
    EXPECT_TRUE(timeline.speakers().at(1)->hasSegments());
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Cy");
    timeline.rollback(snapshot, false);
    EXPECT_FALSE(timeline.speakers().contains(1));
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Ada");

    auto quiet = slots(2);
    quiet.storeSegments = false;
    const DiarizerTimeline restored(snapshot, quiet);
    EXPECT_TRUE(restored.speakers().empty());
    EXPECT_EQ(restored.numFinalizedFrames(), 1);
    const DiarizerTimeline copied(DiarizerTimeline::ConfiguredSnapshot{slots(2), snapshot});
    ASSERT_EQ(copied.speakers().size(), 1u);
    EXPECT_NE(copied.speakers().at(0)->id(), timeline.speakers().at(0)->id());
}

TEST(DiarizerTimeline, ConcurrentReadersSeeWholeChunks) {
    DiarizerTimeline timeline(slots(4));
    std::jthread writer([&] {
        for (int i = 0; i < 200; ++i)
            timeline.addPredictions(std::vector<float>(8, i % 2 ? 0.9f : 0.1f), std::vector<float>(4, 0.9f));
    });
    for (int i = 0; i < 200; ++i) {
        const auto frames = timeline.finalizedPredictions().size();
        EXPECT_EQ(frames % 8, 0u);
        for (const auto& [slot, speaker] : timeline.speakers())
            speaker->finalizedSegments();
    }
}

} // namespace
} // namespace corvenna
