#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_embedding_extractor.h"
#include "platform/log_sinks.h"
#include "platform/task.h"
#include "testing/temp_dir.h"
#include "testing/tiny_offline_diarizer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::tinyOfflineDiarizerModels;

constexpr int kFrames = 589;
constexpr double kFrameDuration = 10.0 / 589;

// A chunk's weights: speaker s active (weight 1) on frames [first, last).
struct Active {
    int speaker;
    int first;
    int last;
};

FrameRows weights(const std::vector<Active>& active, int frames = kFrames) {
    auto matrix = std::make_shared<FrameMatrix>();
    matrix->rows = frames;
    matrix->columns = 3;
    matrix->values.assign(static_cast<std::size_t>(frames) * 3, 0.0f);
    for (const auto& a : active)
        for (int f = a.first; f < a.last; ++f)
            matrix->values[static_cast<std::size_t>(f) * 3 + a.speaker] = 1.0f;
    return matrix;
}

SegmentationOutput segmentation(const std::vector<std::vector<Active>>& chunks) {
    SegmentationOutput output;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        output.speakerWeights.push_back(weights(chunks[i]));
        output.logProbs.push_back(std::make_shared<FrameMatrix>());
        output.chunkOffsets.push_back(2.0 * static_cast<double>(i));
    }
    output.numChunks = static_cast<std::int64_t>(chunks.size());
    output.numFrames = kFrames;
    output.frameDuration = kFrameDuration;
    return output;
}

class ExtractionLoopTest : public ::testing::Test {
protected:
    OfflineEmbeddingExtractor extractor(OfflineDiarizerConfig config = {}) const {
        const auto& m = tinyOfflineDiarizerModels();
        return OfflineEmbeddingExtractor(m.fbankModel, embedding.model(),
                                         PLDATransform(plda.model(), m.pldaPsi), std::move(config));
    }
    std::vector<TimedEmbedding> run(const SegmentationOutput& seg, OfflineDiarizerConfig config = {}) {
        const auto e = extractor(std::move(config));
        logs.clear();
        platform::log_sinks::ScopedSystemLogSink sink([&](const platform::log_sinks::SystemLogEntry& entry) {
            if (entry.category == "OfflineEmbedding")
                logs.push_back(entry.message);
        });
        return e.extractEmbeddings(source, seg);
    }
    bool logged(const std::string& prefix) const {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const auto& line) { return line.starts_with(prefix); });
    }
    std::string lineStarting(const std::string& prefix) const {
        for (const auto& line : logs)
            if (line.starts_with(prefix))
                return line;
        return "";
    }

    testing_support::TempDir temp;
    testing_support::CountingModel embedding{"loop-embedding-" +
                                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)),
                                             tinyOfflineDiarizerModels().embeddingModel, temp.path()};
    testing_support::CountingModel plda{"loop-plda-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)),
                                        tinyOfflineDiarizerModels().pldaRhoModel, temp.path()};
    const ArrayAudioSampleSource source{testing_support::toneScript({{0, 0, 80}, {1, 0, 80}}, 80)};
    std::vector<std::string> logs;
};

TEST_F(ExtractionLoopTest, AMaskNeedsAFifthOfTheChunk) {
    const auto results = run(segmentation({{{0, 0, 117}, {1, 200, 318}}}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].speakerIndex, 1);
    EXPECT_EQ(results[0].startFrame, 200);
    EXPECT_EQ(results[0].endFrame, 317);
    EXPECT_NEAR(results[0].endTime - results[0].startTime, 118 * kFrameDuration, 1e-9);
    EXPECT_EQ(results[0].embedding256.size(), 256u);
    EXPECT_EQ(results[0].rho128.size(), 128u);
    EXPECT_EQ(results[0].frameWeights.size(), static_cast<std::size_t>(kFrames));
}

TEST_F(ExtractionLoopTest, OverlapFramesLeaveTheMaskUnlessSwitchedOff) {
    const auto seg = segmentation({{{0, 0, 300}, {1, 250, 550}}});
    const auto cleaned = run(seg);
    ASSERT_EQ(cleaned.size(), 2u);
    EXPECT_EQ(cleaned[0].endFrame, 249);
    EXPECT_EQ(cleaned[1].startFrame, 300);
    OfflineDiarizerConfig keep;
    keep.embedding.excludeOverlap = false;
    const auto kept = run(seg, keep);
    EXPECT_EQ(kept[0].endFrame, 299);
    EXPECT_EQ(kept[1].startFrame, 250);
}

TEST_F(ExtractionLoopTest, ATooShortCleanMaskFallsBackToTheFullMask) {
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 3; // 177 frames
    const auto results = run(segmentation({{{0, 0, 200}, {1, 150, 400}}}), config);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].endFrame, 199); // the clean mask held 150 frames only
    EXPECT_EQ(results[1].startFrame, 200);
    EXPECT_TRUE(logged("Embedding masks generated: 2 (meanActiveFrames=")) << lineStarting("Embedding masks");
    EXPECT_NE(lineStarting("Embedding masks").find("fallbackMasks=1, emptyMasks=1)"), std::string::npos)
        << lineStarting("Embedding masks");
}

TEST_F(ExtractionLoopTest, SimilarMasksReuseTheEmbeddingWithinOneFilterBankBatch) {
    OfflineDiarizerConfig config;
    config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f);
    const auto seg = segmentation({{{0, 0, 300}}, {{0, 10, 300}}});
    const auto results = run(seg, config);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(embedding.calls(), 2u); // the warm-up and one real run
    EXPECT_EQ(results[1].embedding256, results[0].embedding256);
    EXPECT_EQ(results[1].startFrame, 10);
    EXPECT_NE(lineStarting("Embedding timings:").find(", skipped=1/2"), std::string::npos);

    // Batches of one: the cache is emptied between them, so both are computed.
    config.embedding.batchSize = 1;
    const auto split = run(seg, config);
    EXPECT_EQ(embedding.calls(), 5u);
    EXPECT_EQ(lineStarting("Embedding timings:").find("skipped"), std::string::npos);
    // Strategy none never reuses.
    run(seg);
    EXPECT_EQ(embedding.calls(), 8u);
}

TEST_F(ExtractionLoopTest, ProjectionsGoOutInBatchesOfThirtyTwo) {
    std::vector<std::vector<Active>> chunks(35, {{0, 0, 250}, {1, 300, 580}});
    const auto results = run(segmentation(chunks));
    ASSERT_EQ(results.size(), 70u);
    EXPECT_EQ(plda.batchSizes("embeddings"), (std::vector<std::int64_t>{1, 32, 1, 32, 1, 6}));
    EXPECT_NE(lineStarting("Embedding timings:").find("batches(fbank=2, plda=3)"), std::string::npos)
        << lineStarting("Embedding timings:");
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].chunkIndex, static_cast<std::int64_t>(i / 2));
        EXPECT_EQ(results[i].speakerIndex, static_cast<std::int64_t>(i % 2));
    }
}

TEST_F(ExtractionLoopTest, ChunksWithoutWeightsOrPastTheEndAreDropped) {
    auto seg = segmentation({{{0, 0, 300}}, {{0, 0, 300}}});
    seg.speakerWeights[0] = std::make_shared<FrameMatrix>();
    seg.chunkOffsets[1] = 100.0; // past the 80-s source
    EXPECT_TRUE(run(seg).empty());
    EXPECT_TRUE(logged("Embedding extractor produced no valid speaker masks"));
    EXPECT_FALSE(logged("Embedding timings:"));
}

TEST_F(ExtractionLoopTest, UnusableOffsetsAndDurationsFallBackToTheWindow) {
    auto seg = segmentation({{}, {{0, 0, 300}}});
    seg.chunkOffsets[1] = NAN;
    seg.frameDuration = 0;
    const auto results = run(seg);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_DOUBLE_EQ(results[0].startTime, 10.0); // window × chunk index
    EXPECT_NEAR(results[0].endTime, 10.0 + 300 * 10.0 / kFrames, 1e-9);
}

TEST_F(ExtractionLoopTest, RowsOfUnequalLengthCannotBeMade) {
    EXPECT_THROW(FrameMatrix::fromRows({{1, 0, 0}, {1, 0}}), std::invalid_argument);
    EXPECT_EQ(FrameMatrix::fromRows({{1, 0}, {0, 1}}).values, (std::vector<float>{1, 0, 0, 1}));
}

TEST_F(ExtractionLoopTest, CancellationEndsTheLoopAtTheNextChunk) {
    const auto e = extractor();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(e.extractEmbeddings(source, segmentation({{{0, 0, 300}}}), stop.get_token()),
                 platform::CancellationError);
}

} // namespace
} // namespace corvenna
