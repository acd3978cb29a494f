#include "engine/diarization/chunked/diarizer_manager.h"
#include "engine/diarization/common/diarization_der.h"
#include "engine/foundation/diarizer_error.h"
#include "testing/failure_message.h"
#include "testing/filled_output_model.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using testing_support::failureMessage;
using testing_support::hypothesisOf;
using testing_support::ToneTurn;

const DiarizerModels& tinyModels() {
    static const DiarizerModels models = [] {
        const auto folder = testing_support::onnxTestModel("chunked_diarizer");
        return DiarizerModels{testing_support::loadTinyModel(folder / "pyannote_segmentation.mlmodelc"),
                              testing_support::loadTinyModel(folder / "wespeaker_v2.mlmodelc"), 0.5};
    }();
    return models;
}

DiarizerManager loaded(DiarizerConfig config = DiarizerConfig::defaults()) {
    DiarizerManager manager(config);
    manager.initialize(tinyModels());
    return manager;
}

// Four speakers in turns of 4–6 s, never more than three in one 10-s chunk.
const std::vector<ToneTurn> kFour = {{0, 0.5, 5.0},   {1, 5.5, 10.5},  {2, 11.0, 15.5}, {3, 16.0, 21.0},
                                     {0, 21.5, 26.5}, {2, 27.0, 31.5}, {1, 32.0, 37.0}, {3, 37.5, 42.5},
                                     {2, 43.0, 48.0}, {0, 48.5, 53.5}, {3, 54.0, 59.0}};

TEST(DiarizerManager, FourSpeakersKeepTheirIdsAcrossChunksAndCalls) {
    auto manager = loaded();
    const auto audio = testing_support::toneScript(kFour, 60.0);
    const auto result = manager.performCompleteDiarization(audio);
    const auto der =
        DiarizationDER::compute(testing_support::referenceOf(kFour), hypothesisOf(result.segments), 0.01, 0);
    EXPECT_LT(der.der, 0.05);
    // Ids by first appearance.
    EXPECT_EQ(der.mapping.at("1"), "A");
    EXPECT_EQ(der.mapping.at("2"), "B");
    EXPECT_EQ(der.mapping.at("3"), "C");
    EXPECT_EQ(der.mapping.at("4"), "D");
    EXPECT_EQ(manager.speakerManager().speakerCount(), 4u);
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.timings);

    // A second call keeps the numbering: the same voices get the same ids, a new one the next number.
    const auto again = manager.performCompleteDiarization(
        testing_support::toneScript({{3, 0.5, 4.0}, {4, 4.5, 9.0}}, 10.0), 16000, 100.0);
    ASSERT_EQ(again.segments.size(), 2u);
    EXPECT_EQ(again.segments[0].speakerId, "4");
    EXPECT_EQ(again.segments[1].speakerId, "5");
    EXPECT_NEAR(again.segments[0].startTimeSeconds, 100.5, 0.1);
    EXPECT_GT(again.segments[0].qualityScore, 0.0f);
}

TEST(DiarizerManager, ChunksProgressAndDebugResults) {
    auto config = DiarizerConfig::defaults();
    config.debugMode = true;
    auto manager = loaded(config);
    std::vector<double> progress;
    const auto audio = testing_support::toneScript({{0, 0.5, 4.0}, {1, 20.5, 24.0}}, 25.0);
    const auto result =
        manager.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    ASSERT_EQ(result.segments.size(), 2u);
    // The last chunk holds 5 s of audio and 5 s of zeros.
    EXPECT_NEAR(result.segments[1].startTimeSeconds, 20.5, 0.1);
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
    EXPECT_EQ(result.timings->modelCompilationSeconds, 0.5);
    EXPECT_GT(result.timings->segmentationSeconds, 0);

    std::vector<double> none;
    EXPECT_TRUE(manager.performCompleteDiarization({}, 16000, 0, [&](double p) { none.push_back(p); })
                    .segments.empty());
    EXPECT_EQ(none, std::vector<double>{1.0});
}

TEST(DiarizerManager, ChunkLengthsAndOverlap) {
    struct Case {
        float duration, overlap;
        std::vector<double> progress;
    };
    const Case cases[] = {{10.4f, 0, {10.0 / 25, 20.0 / 25, 1, 1}},
                          {10.6f, 0, {11.0 / 25, 22.0 / 25, 1, 1}},
                          {10.0f, 2.0f, {8.0 / 25, 16.0 / 25, 24.0 / 25, 1, 1}}};
    for (const auto& c : cases) {
        auto config = DiarizerConfig::defaults();
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        auto manager = loaded(config);
        std::vector<double> progress;
        manager.performCompleteDiarization(std::vector<float>(25 * 16000, 0.0f), 16000, 0,
                                           [&](double p) { progress.push_back(p); });
        ASSERT_EQ(progress.size(), c.progress.size()) << c.duration;
        for (std::size_t i = 0; i < progress.size(); ++i)
            EXPECT_NEAR(progress[i], c.progress[i], 1e-12);
    }
}

TEST(DiarizerManager, RefusalsBeforeAnyChunk) {
    DiarizerManager empty;
    EXPECT_EQ(failureMessage([&] { empty.performCompleteDiarization(std::vector<float>(10)); }),
              "Diarization system not initialized. Call initialize() first.");
    EXPECT_EQ(failureMessage([&] { empty.extractSpeakerEmbedding(std::vector<float>(10)); }),
              "Diarization system not initialized. Call initialize() first.");
    struct Case {
        float duration, overlap;
        const char* message;
    };
    const Case cases[] = {
        {10, 10,
         "Processing failed: chunkOverlap must round to at least 0 and below chunkDuration, so that chunks "
         "move on"},
        {10, 12,
         "Processing failed: chunkOverlap must round to at least 0 and below chunkDuration, so that chunks "
         "move on"},
        {0.4f, 0, "Processing failed: chunkDuration must round to at least 1 second"},
        {std::numeric_limits<float>::quiet_NaN(), 0,
         "Processing failed: chunkDuration must round to at least 1 second"},
    };
    for (const auto& c : cases) {
        auto config = DiarizerConfig::defaults();
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        auto manager = loaded(config);
        EXPECT_EQ(failureMessage([&] { manager.performCompleteDiarization(std::vector<float>(16000)); }),
                  c.message);
    }
    auto manager = loaded();
    std::vector<float> nan(16000, 0.0f);
    nan[5] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(failureMessage([&] { manager.performCompleteDiarization(nan); }),
              "Invalid audio data provided.");
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(manager.embeddingExtractor());
    EXPECT_THROW(manager.performCompleteDiarization(std::vector<float>(10)), DiarizerError);
}

TEST(DiarizerManager, SilenceCrowdsAndOtherRates) {
    auto manager = loaded();
    EXPECT_TRUE(manager.performCompleteDiarization(testing_support::toneScript({}, 12.0)).segments.empty());
    EXPECT_EQ(manager.speakerManager().speakerCount(), 0u);
    // Four speakers in one chunk: only three local slots, no crash.
    const auto crowd = manager.performCompleteDiarization(
        testing_support::toneScript({{0, 0.2, 2.4}, {1, 2.6, 4.8}, {2, 5.0, 7.2}, {3, 7.4, 9.8}}, 10.0));
    EXPECT_EQ(crowd.segments.size(), 3u);
    // 8 kHz input is resampled to 16 kHz.
    const auto audio = testing_support::toneScript({{0, 1.0, 4.0}}, 6.0);
    std::vector<float> halved;
    for (std::size_t i = 0; i < audio.size(); i += 2)
        halved.push_back(audio[i]);
    auto fresh = loaded();
    const auto resampled = fresh.performCompleteDiarization(halved, 8000);
    ASSERT_EQ(resampled.segments.size(), 1u);
    EXPECT_NEAR(resampled.segments[0].startTimeSeconds, 1.0, 0.1);
    EXPECT_NEAR(resampled.segments[0].endTimeSeconds, 4.0, 0.1);
}

TEST(DiarizerManager, OutputsThatAreNotNumbersMakeNoSpeakersOrSegments) {
    testing_support::TempDir temp;
    const auto audio = testing_support::toneScript(kFour, 60.0);
    // Embeddings that are not numbers fail the embedding check: no local speaker is assigned.
    const testing_support::FilledOutputModel embedding("wespeaker-nan", tinyModels().embeddingModel,
                                                       {"embedding"}, temp.path());
    DiarizerManager manager;
    manager.initialize({tinyModels().segmentationModel, embedding.model(), 0});
    EXPECT_TRUE(manager.performCompleteDiarization(audio).segments.empty());
    EXPECT_EQ(manager.speakerManager().speakerCount(), 0u);
    // Segmentation scores that are not numbers: no class wins over silence.
    const testing_support::FilledOutputModel segmentation("segmentation-nan", tinyModels().segmentationModel,
                                                          {"segments"}, temp.path());
    DiarizerManager other;
    other.initialize({segmentation.model(), tinyModels().embeddingModel, 0});
    EXPECT_TRUE(other.performCompleteDiarization(audio).segments.empty());
    EXPECT_EQ(other.speakerManager().speakerCount(), 0u);
}

TEST(DiarizerManager, KnownSpeakersAndWholeSequenceEmbeddings) {
    auto manager = loaded();
    const auto ada = manager.extractSpeakerEmbedding(testing_support::toneScript({{1, 0.0, 3.0}}, 3.0));
    ASSERT_EQ(ada.size(), 256u);
    EXPECT_TRUE(manager.validateEmbedding(ada));
    EXPECT_FALSE(manager.validateEmbedding(std::vector<float>(256, 0.0f)));
    EXPECT_FALSE(manager.validateAudio(std::vector<float>(100, 0.0f)).isValid);
    manager.initializeKnownSpeakers({Speaker("ada", "Ada", ada, 3.0f)});
    const auto result = manager.performCompleteDiarization(testing_support::toneScript({{1, 0.5, 5.0}}, 6.0));
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "ada");
}

} // namespace
} // namespace corvenna
