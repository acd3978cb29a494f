#include "engine/asr/batch/asr_manager.h"
#include "engine/foundation/ml_array_cache.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/scripted_parakeet.h"
#include "testing/temp_dir.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using testing_support::tinyParakeet;

AsrModels withVocabulary(AsrModels models, TokenVocabulary vocabulary) {
    models.vocabulary = std::move(vocabulary);
    return models;
}

TEST(AsrManager, TextFromTokenIds) {
    AsrManager manager(ASRConfig::defaults(),
                       withVocabulary(tinyParakeet("v3", AsrModelVersion::v3), {{1, "\u2581Hel"},
                                                                                {2, "lo"},
                                                                                {3, "\u2581world"},
                                                                                {4, "\u2581"},
                                                                                {5, ""},
                                                                                {6, "\u2581\u00a0x\t"}}));
    EXPECT_EQ(manager.convertTokensToText({}), "");
    EXPECT_EQ(manager.convertTokensToText(std::vector<std::int64_t>{1, 2}), "Hello");
    EXPECT_EQ(manager.convertTokensToText(std::vector<std::int64_t>{1, 2, 99, 3}), "Hello world");
    EXPECT_EQ(manager.convertTokensToText(std::vector<std::int64_t>{1, 4, 3}), "Hel  world");
    EXPECT_EQ(manager.convertTokensToText(std::vector<std::int64_t>{5, 6}), "x");
}

TEST(AsrManager, InstalledModelsDecideAvailabilityAndLayout) {
    AsrManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_FALSE(manager.asrModels());
    EXPECT_EQ(*manager.punctuationTokenIds(), (std::set<std::int64_t>{7883, 7956, 8020}));

    manager.loadModels(tinyParakeet("v3", AsrModelVersion::v3));
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_FALSE(manager.melChunkContext());
    EXPECT_EQ(*manager.punctuationTokenIds(), (std::set<std::int64_t>{7883, 7956})); // "," ends no sentence

    manager.loadModels(tinyParakeet("tdtCtc110m", AsrModelVersion::tdtCtc110m));
    EXPECT_TRUE(manager.isAvailable()); // no encoder needed
    EXPECT_EQ(manager.decoderLayerCount(), 1);
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_EQ(*manager.punctuationTokenIds(), (std::set<std::int64_t>{1000, 1001}));

    auto incomplete = tinyParakeet("v3", AsrModelVersion::v3);
    incomplete.encoder.reset();
    manager.loadModels(incomplete);
    EXPECT_FALSE(manager.isAvailable());

    manager.loadModels(tinyParakeet("v2", AsrModelVersion::v2));
    const auto text = manager.convertTokensToText(std::vector<std::int64_t>{3});
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_EQ(manager.convertTokensToText(std::vector<std::int64_t>{3}), text); // the vocabulary stays
    EXPECT_EQ(text, "cat");
}

TEST(AsrManager, MelContextOverrideWins) {
    AsrManager manager(ASRConfig({.melChunkContextOverride = true}), tinyParakeet("v3", AsrModelVersion::v3));
    EXPECT_TRUE(manager.melChunkContext());
    AsrManager off(ASRConfig({.melChunkContextOverride = false}), tinyParakeet("v2", AsrModelVersion::v2));
    EXPECT_FALSE(off.melChunkContext());
}

TEST(AsrManager, PredictionOptionsAreOneObject) {
    AsrManager manager;
    EXPECT_EQ(&manager.predictionOptions(), &manager.predictionOptions());
    EXPECT_TRUE(manager.predictionOptions().outputBackings.empty());
}

TEST(AsrManager, PreprocessorInputFromThePool) {
    AsrManager manager;
    const std::vector<float> samples{0.5f, -0.25f, 1.0f};
    const auto input = manager.preparePreprocessorInput(samples, std::nullopt);
    const auto audio = input.multiArray("audio_signal");
    EXPECT_EQ(audio->shape(), (platform::neural::Shape{1, 3}));
    EXPECT_EQ(audio->value(1), -0.25);
    EXPECT_EQ(input.multiArray("audio_length")->type(), ElementType::Int32);
    EXPECT_EQ(input.multiArray("audio_length")->value(0), 3);
    EXPECT_EQ(manager.preparePreprocessorInput(samples, 2).multiArray("audio_length")->value(0), 2);
    sharedMLArrayCache().returnArray(audio);
    EXPECT_EQ(manager.preparePreprocessorInput(samples, 2).multiArray("audio_signal"), audio);
}

TEST(AsrManager, WorkersShareTheModels) {
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 3}), tinyParakeet("v3", AsrModelVersion::v3));
    const auto worker = manager.makeWorker();
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->asrModels()->decoder, manager.asrModels()->decoder);
    EXPECT_EQ(worker->config().parallelChunkConcurrency(), 3);
    EXPECT_EQ(worker->vocabulary(), manager.vocabulary());
    AsrManager empty;
    EXPECT_FALSE(empty.makeWorker());
}

TEST(AsrManager, ConstructionOpensAProgressSession) {
    AsrManager manager;
    const auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(manager.transcriptionProgressStream(), stream);
}

} // namespace
} // namespace corvenna
