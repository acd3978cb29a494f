#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_manager.h"
#include "engine/synthesis/supertonic3/supertonic3_resource_downloader.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/tiny_supertonic3_set.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace tiny = testing_support::supertonic3;
using platform::neural::ComputeUnits;
using VE = Supertonic3VectorEstimator;

const std::string notInitialized = "Supertonic3 manager has not been initialized. Call initialize() first.";

class Supertonic3ManagerTest : public ::testing::Test {
protected:
    fs::path root() const { return env.temp() / "models"; }
    Supertonic3Manager manager(VE option = VE::fp16Dynamic()) {
        return Supertonic3Manager(root(), ComputeUnits::cpuOnly, option);
    }
    Supertonic3VoiceStyle m1() {
        return Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, root());
    }

    testing_support::ModelHubEnvironment env;
};

TEST_F(Supertonic3ManagerTest, NothingIsSpokenBeforeInitializeOrAfterCleanup) {
    tiny::writeRepository(root() / "supertonic3");
    env.start();
    auto m = manager();
    const auto style = m1();
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(testing_support::failureMessage([&] { m.synthesize("Hi.", "en", style); }), notInitialized);
    EXPECT_EQ(testing_support::failureMessage([&] { m.synthesize("  \n", "en", style); }), notInitialized);
    m.cleanup(); // nothing to release
    testing_support::LogRecorder log;
    m.initialize();
    m.initialize(); // loads once
    EXPECT_TRUE(m.isAvailable());
    EXPECT_EQ(log.messages("Supertonic3Manager"),
              std::vector<std::string>{"Supertonic-3 ready (compute units: cpuOnly)"});
    EXPECT_EQ(log.startingWith("Supertonic3ModelStore", "Loaded TextEncoder").size(), 1u);
    EXPECT_EQ(m.synthesize("Hi.", "en", style).samples.size(), static_cast<std::size_t>(0.54 / 1.05 * 44100));
    m.cleanup();
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(testing_support::failureMessage([&] { m.synthesize("Hi.", "en", style); }), notInitialized);
    m.initialize(); // from the cache
    EXPECT_EQ(env.transfers(), 0u);
    EXPECT_TRUE(m.isAvailable());
}

TEST_F(Supertonic3ManagerTest, ChunksAreJoinedWithSilence) {
    tiny::writeRepository(root() / "supertonic3");
    env.start();
    auto m = manager();
    m.initialize();
    const auto style = m1();
    // Paragraphs are never merged: three chunks of 12, 13 and 14 positions.
    const auto result = m.synthesize("Hi.\n\nYes.\n\nSure.", "en", style, 2, 1.0f, 0.05f);
    const std::size_t first = static_cast<std::size_t>(0.54 * 44100);
    const std::size_t second = static_cast<std::size_t>(0.56f * 44100);
    const std::size_t third = static_cast<std::size_t>(0.58f * 44100);
    ASSERT_EQ(result.samples.size(), first + 2205 + second + 2205 + third);
    EXPECT_NEAR(result.duration, 0.54f + 0.56f + 0.58f + 0.10f, 1e-6);
    for (std::size_t i = 0; i < 2205; ++i) {
        ASSERT_EQ(result.samples[first + i], 0.0f);
        ASSERT_EQ(result.samples[first + 2205 + second + i], 0.0f);
    }
    EXPECT_NE(result.samples[first - 1], 0.0f);
    EXPECT_NEAR(result.samples[first + 2205], ('Y' + 1 + 2.0f) / 1000.0f + 0.143f, 5e-8);
    // No silence, or a negative one: joined directly, and a negative silence still counts in the duration.
    EXPECT_EQ(m.synthesize("Hi.\n\nYes.", "en", style, 1, 1.0f, 0.0f).samples.size(), first + second);
    const auto negative = m.synthesize("Hi.\n\nYes.", "en", style, 1, 1.0f, -0.25f);
    EXPECT_EQ(negative.samples.size(), first + second);
    EXPECT_NEAR(negative.duration, 0.54f + 0.56f - 0.25f, 1e-6);
    // One chunk: no silence at all.
    EXPECT_FLOAT_EQ(m.synthesize("Hi.", "en", style, 1, 1.0f, 0.05f).duration, 0.54f);
}

TEST_F(Supertonic3ManagerTest, ASampleRateFromTtsJsonIsUsedThroughout) {
    tiny::writeRepository(
        root() / "supertonic3",
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
    env.start();
    auto m = manager();
    m.initialize();
    const auto result = m.synthesize("Hi.\n\nYes.", "en", m1(), 1, 1.0f, 0.05f);
    EXPECT_EQ(result.samples.size(),
              static_cast<std::size_t>(0.54 * 24000) + 1200 + static_cast<std::size_t>(0.56f * 24000));
}

TEST_F(Supertonic3ManagerTest, RefusesBlankTextUnknownLanguagesAndBadSilence) {
    tiny::writeRepository(root() / "supertonic3");
    env.start();
    auto m = manager();
    m.initialize();
    const auto style = m1();
    EXPECT_EQ(testing_support::failureMessage([&] { m.synthesize(" \t\n\n ", "en", style); }),
              "Supertonic3 received empty text after normalization.");
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    m.synthesize("Hi.", "JA", style);
                }).starts_with("Supertonic3 unsupported language 'JA'"));
    for (const float silence : {NAN, INFINITY, 1e30f}) {
        EXPECT_TRUE(testing_support::failureMessage([&] {
                        m.synthesize("Hi.\n\nYes.", "en", style, 1, 1, silence);
                    }).starts_with("Supertonic3 silence inference failed: silence duration "))
            << silence;
    }
    // Punctuation only and markup are spoken as text.
    EXPECT_FALSE(m.synthesize("?!", "en", style, 1).samples.empty());
    EXPECT_FALSE(m.synthesize("<speak>Hi</speak>", "en", style, 1).samples.empty());
}

TEST_F(Supertonic3ManagerTest, JapaneseAndKoreanChunkAtFiftySevenCharacters) {
    tiny::writeRepository(root() / "supertonic3");
    env.start();
    auto m = manager();
    m.initialize();
    const auto style = m1();
    // 60 characters in words of 9 and a space: 57 holds five words per chunk, 70 six.
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += std::string(9, 'a') + " ";
    const std::size_t perChunk = static_cast<std::size_t>((0.02f * 128 + 0.3f) * 44100);
    EXPECT_LT(m.synthesize(text, "en", style, 1, 1, 0).samples.size(), 2 * perChunk);
    EXPECT_GT(m.synthesize(text, "ja", style, 1, 1, 0).samples.size(),
              m.synthesize(text, "en", style, 1, 1, 0).samples.size());
}

TEST_F(Supertonic3ManagerTest, CleanupDuringASynthesisEndsItWithNotInitialized) {
    tiny::writeRepository(root() / "supertonic3");
    env.start();
    auto m = manager();
    m.initialize();
    const auto style = m1();
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "Sentence number one.\n\n";
    std::string failure;
    std::thread speaking(
        [&] { failure = testing_support::failureMessage([&] { m.synthesize(text, "en", style, 8); }); });
    m.cleanup();
    speaking.join();
    // Either the synthesis had not read its first model yet, or it met the unloaded store later.
    EXPECT_EQ(failure, notInitialized);
}

TEST_F(Supertonic3ManagerTest, AStopEndsALongText) {
    tiny::writeRepository(root() / "supertonic3");
    env.start();
    auto m = manager();
    m.initialize();
    std::stop_source stop;
    stop.request_stop();
    const std::string text(100000, 'a');
    EXPECT_THROW(m.synthesize(text, "en", m1(), 8, 1, 0.05f, stop.get_token()), platform::CancellationError);
}

TEST_F(Supertonic3ManagerTest, DownloadAndCreateFetchesTheModelsOnce) {
    tiny::serveRepository(env);
    env.start();
    const auto made = Supertonic3Manager::downloadAndCreate(root(), ComputeUnits::cpuOnly,
                                                            VE::aneBucketed(Supertonic3Quantization::int4));
    EXPECT_TRUE(made->isAvailable());
    EXPECT_EQ(env.downloads(tiny::repo, "VectorEstimator.mlmodelc/model.onnx"), 0u);
    EXPECT_EQ(
        env.downloads(tiny::repo, "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc/model.onnx"),
        1u);
    EXPECT_FALSE(made->synthesize("Hi.", "en", m1(), 2).samples.empty());
    EXPECT_EQ(env.downloads(tiny::repo, "voice_styles/M1.json"), 1u);
}

TEST_F(Supertonic3ManagerTest, ABrokenIndexerLeavesTheManagerUninitialized) {
    tiny::writeRepository(root() / "supertonic3");
    testing_support::writeFile(root() / "supertonic3" / "unicode_indexer.json", R"({"a": 1})");
    env.start();
    auto m = manager();
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    m.initialize();
                }).starts_with("Supertonic3 unicode_indexer.json load failed: "));
    EXPECT_FALSE(m.isAvailable());
}

} // namespace
} // namespace corvenna
