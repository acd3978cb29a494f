#include "engine/diarization/offline/offline_reconstruction.h"
#include "engine/diarization/offline/zero_vote_reembedder.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Clusters = std::vector<std::vector<std::int64_t>>;

// One chunk per entry: frames × 3 weights, all zero except the given (speaker, first frame, last frame).
struct Active {
    int speaker;
    int first;
    int last;
};

SegmentationOutput segmentation(const std::vector<std::vector<Active>>& chunks, int frames,
                                double frameDuration, std::vector<double> offsets) {
    SegmentationOutput output;
    for (const auto& chunk : chunks) {
        auto weights = std::make_shared<FrameMatrix>();
        weights->rows = frames;
        weights->columns = 3;
        weights->values.assign(static_cast<std::size_t>(frames) * 3, 0.0f);
        for (const auto& active : chunk)
            for (int f = active.first; f <= active.last; ++f)
                weights->values[static_cast<std::size_t>(f) * 3 + active.speaker] = 1.0f;
        output.speakerWeights.push_back(weights);
        output.logProbs.push_back(std::make_shared<FrameMatrix>());
    }
    output.numChunks = static_cast<std::int64_t>(chunks.size());
    output.numFrames = frames;
    output.chunkOffsets = std::move(offsets);
    output.frameDuration = frameDuration;
    return output;
}

OfflineDiarizerConfig config(double minSegment = 1.0, bool exclusive = true) {
    OfflineDiarizerConfig c;
    c.embedding.minSegmentDurationSeconds = minSegment;
    c.postProcessing.exclusiveSegments = exclusive;
    return c;
}

TEST(OfflineReconstruction, OneSpeakerOneTurn) {
    const auto seg = segmentation({{{0, 10, 29}}}, 50, 0.1, {0.0});
    const auto turns =
        OfflineReconstruction(config()).buildSegments(seg, Clusters{{0, -2, -2}}, {{1.0, 2.0}});
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].speakerId, "S1");
    EXPECT_NEAR(turns[0].startTimeSeconds, 1.0, 1e-6);
    EXPECT_NEAR(turns[0].endTimeSeconds, 3.0, 1e-6);
    EXPECT_FLOAT_EQ(turns[0].qualityScore, 1.0f);
    EXPECT_EQ(turns[0].embedding, (std::vector<float>{1.0f, 2.0f}));
}

TEST(OfflineReconstruction, DegenerateSegmentationGivesNoTurns) {
    EXPECT_TRUE(OfflineReconstruction(config()).buildSegments({}, {}, {{1.0}}).empty());
    auto seg = segmentation({{{0, 0, 9}}}, 10, 0.0, {0.0});
    EXPECT_TRUE(OfflineReconstruction(config()).buildSegments(seg, Clusters{{0}}, {{1.0}}).empty());
}

TEST(OfflineReconstruction, OverlappingChunksAverageOnlyWhereTheClusterIsActive) {
    // Chunk 0 covers frames 0–19, chunk 1 frames 10–29 (offset 1 s). Speaker active in chunk 0 only.
    const auto seg = segmentation({{{0, 0, 19}}, {}}, 20, 0.1, {0.0, 1.0});
    const auto turns = OfflineReconstruction(config(0.5, false))
                           .buildSegments(seg, Clusters{{0, -2, -2}, {0, -2, -2}}, {{1.0}});
    // Frames 10–19: mean summed weight 0.5 rounds to 0 speakers (ties to even), so the turn ends at 1.0 s.
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_NEAR(turns[0].endTimeSeconds, 1.0, 1e-6);
}

TEST(OfflineReconstruction, MergeAndSanitizeRules) {
    const OfflineReconstruction reconstruction(config(1.0));
    const std::vector<TimedSpeakerSegment> split{{"S2", {}, 0.0f, 1.5f, 0.5f}, {"S2", {}, 1.55f, 3.0f, 1.0f}};
    const auto merged = reconstruction.mergeSegments(split, 0.1);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].endTimeSeconds, 3.0f);
    EXPECT_NEAR(merged[0].qualityScore, (0.5 * 1.5 + 1.0 * 1.45) / 2.95, 1e-5);
    const std::vector<TimedSpeakerSegment> apart{
        {"S2", {}, 0.0f, 1.5f, 1}, {"S1", {}, 1.52f, 1.6f, 1}, {"S2", {}, 1.55f, 3.0f, 1}};
    EXPECT_EQ(reconstruction.mergeSegments(apart, 0.1).size(), 3u);

    // A 0.8-s turn goes even though minDurationOn is 0.
    const auto kept = reconstruction.sanitize({{"S1", {}, 0.0f, 0.8f, 1}, {"S1", {}, 2.0f, 3.5f, 1}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FLOAT_EQ(kept[0].startTimeSeconds, 2.0f);
}

TEST(OfflineReconstruction, ExclusiveTurnsTrimTheLaterOne) {
    const auto trimmed =
        OfflineReconstruction(config(1.0))
            .excludeOverlaps(
                {{"S1", {}, 0.0f, 3.0f, 1}, {"S2", {}, 2.0f, 5.0f, 0.9f}, {"S1", {}, 4.5f, 5.2f, 1}});
    ASSERT_EQ(trimmed.size(), 2u);
    EXPECT_FLOAT_EQ(trimmed[1].startTimeSeconds, 3.0f);
    EXPECT_NEAR(trimmed[1].qualityScore, 0.6f, 1e-6);
}

TEST(OfflineReconstruction, SpeakerDatabaseIsTheMeanOfEachSpeakersTurns) {
    const auto database = OfflineReconstruction::buildSpeakerDatabase(
        {{"S1", {1, 2}, 0, 1, 1}, {"S1", {1, 2}, 2, 3, 1}, {"S3", {0, 4}, 4, 5, 1}});
    EXPECT_EQ(database.size(), 2u);
    EXPECT_EQ(database.at("S1"), (std::vector<float>{1, 2}));
    EXPECT_EQ(database.at("S3"), (std::vector<float>{0, 4}));
    EXPECT_THROW(OfflineReconstruction::buildSpeakerDatabase({{"S1", {1, 2}, 0, 1, 1}, {"S1", {1}, 2, 3, 1}}),
                 std::invalid_argument);
}

TEST(OfflineReconstruction, NonFiniteWeightsCountAsSilence) {
    auto seg = segmentation({{{0, 0, 29}}}, 30, 0.1, {0.0});
    auto weights = std::make_shared<FrameMatrix>(*seg.speakerWeights[0]);
    weights->values[3 * 5 + 1] = std::nanf("");
    weights->values[3 * 6 + 2] = INFINITY;
    seg.speakerWeights[0] = weights;
    const auto turns =
        OfflineReconstruction(config()).buildSegments(seg, Clusters{{0, 1, 1}}, {{1.0}, {0.5}});
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].speakerId, "S1");
}

TEST(OfflineReconstruction, ZeroVoteRunsAreReembedded) {
    // One local speaker the clustering did not assign (−2), 0.5 s long.
    const auto seg = segmentation({{{0, 0, 19}, {1, 30, 34}}}, 40, 0.1, {0.0});
    auto c = config(0.3);
    c.zeroVoteReembed.enabled = true;
    c.zeroVoteReembed.minDurationSeconds = 0.4;
    std::vector<std::pair<double, double>> asked;
    const auto embedder = [&](double start, double end) -> std::optional<std::vector<float>> {
        asked.emplace_back(start, end);
        return std::vector<float>{0.0f, 1.0f};
    };
    const auto turns = OfflineReconstruction(c).buildSegments(seg, Clusters{{0, -2, -2}},
                                                              {{1.0, 0.0}, {0.0, 1.0}}, embedder);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(asked[0].first, 3.0, 1e-9);
    EXPECT_NEAR(asked[0].second, 3.5, 1e-9);
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1].speakerId, "S2");

    c.zeroVoteReembed.minDurationSeconds = 1.0;
    asked.clear();
    OfflineReconstruction(c).buildSegments(seg, Clusters{{0, -2, -2}}, {{1.0, 0.0}, {0.0, 1.0}}, embedder);
    EXPECT_TRUE(asked.empty());
}

TEST(ZeroVoteReembedder, RunsAndAssignments) {
    const std::vector<std::int64_t> counts{1, 1, 1, 0, 1, 1, 2};
    const std::vector<double> sums{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0, 0, 0}; // two cluster slots
    const auto runs = ZeroVoteReembedder::detectRuns(counts, sums, 2, 0.1, 0.2);
    EXPECT_EQ(runs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}}));
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 2, 0.1, 0.1),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}, {4, 5}}));
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, sums, 2, 0, 0).empty());

    const auto best = ZeroVoteReembedder::assignment(std::vector<double>{1, 1}, {{1, 0}, {1, 1}, {0, 1}});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->clusterIndex, 1);
    EXPECT_NEAR(best->similarities[0], std::sqrt(0.5), 1e-12);
    EXPECT_FALSE(ZeroVoteReembedder::assignment(std::vector<double>{0, 0}, {{1, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment(std::vector<double>{1, NAN}, {{1, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment(std::vector<double>{1, 0}, {{1, 0, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment(std::vector<double>{}, {{1, 0}}));
}

} // namespace
} // namespace corvenna
