#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_model_store.h"
#include "engine/synthesis/supertonic3/supertonic3_resource_downloader.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/tiny_supertonic3_set.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace tiny = testing_support::supertonic3;
using platform::neural::ComputeUnits;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;

class Supertonic3ModelStoreTest : public ::testing::Test {
protected:
    fs::path root() const { return env.temp() / "models"; }
    fs::path repository() const { return root() / "supertonic3"; }

    testing_support::ModelHubEnvironment env;
};

TEST_F(Supertonic3ModelStoreTest, CachedFilesLoadWithoutARequest) {
    tiny::writeRepository(repository());
    env.start();
    testing_support::LogRecorder log;
    Supertonic3ModelStore store(root(), ComputeUnits::cpuOnly, VE::fp16Dynamic());
    EXPECT_EQ(testing_support::failureMessage([&] { store.textEncoder(); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
    EXPECT_THROW(store.repoDir(), Supertonic3Error);
    store.loadIfNeeded();
    EXPECT_EQ(env.transfers(), 0u);
    EXPECT_TRUE(log.contains("Supertonic3ResourceDownloader",
                             "Supertonic-3 assets found in cache at " + repository().string()));
    EXPECT_TRUE(log.contains("Supertonic3ModelStore", "Loaded VectorEstimator.mlmodelc"));
    EXPECT_EQ(store.repoDir(), repository());
    EXPECT_EQ(store.unicodeIndexerURL(), repository() / "unicode_indexer.json");
    EXPECT_EQ(store.vectorEstimator(15).paddedLength, 15);
    EXPECT_NE(store.vocoder(), nullptr);
    store.unload();
    EXPECT_THROW(store.durationPredictor(), Supertonic3Error);
    EXPECT_THROW(store.vectorEstimator(15), Supertonic3Error);
    EXPECT_EQ(store.repoDirectory(), repository());
    store.loadIfNeeded(); // reloads from the cache
    EXPECT_NE(store.textEncoder(), nullptr);
}

TEST_F(Supertonic3ModelStoreTest, DownloadsTheVariantsFilesFromTheHub) {
    tiny::serveRepository(env);
    env.start();
    Supertonic3ModelStore store(root(), ComputeUnits::all, VE::dynamic(Q::int8));
    store.loadIfNeeded();
    EXPECT_GT(env.downloads(tiny::repo, "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc/model.onnx"),
              0u);
    EXPECT_EQ(env.downloads(tiny::repo, "VectorEstimator.mlmodelc/model.onnx"), 0u);
    EXPECT_EQ(env.downloads(tiny::repo, "voice_styles/F1.json"), 0u);
    EXPECT_EQ(store.vectorEstimator(700).paddedLength, 700);
    EXPECT_EQ(store.vectorEstimator(700).model->configuration().computeUnits, ComputeUnits::cpuAndGPU);
    const std::size_t transfers = env.transfers();
    Supertonic3ModelStore again(root(), ComputeUnits::all, VE::dynamic(Q::int8));
    again.loadIfNeeded();
    EXPECT_EQ(env.transfers(), transfers);
}

TEST_F(Supertonic3ModelStoreTest, BucketsHoldLatentsUpTo512) {
    tiny::writeRepository(repository());
    fs::remove_all(repository() / "VectorEstimator.mlmodelc");
    env.start();
    Supertonic3ModelStore store(root(), ComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
    store.loadIfNeeded();
    EXPECT_EQ(env.transfers(), 0u);
    struct Case {
        std::int64_t length;
        std::int64_t bucket;
    };
    for (const Case& c : {Case{1, 128}, Case{128, 128}, Case{129, 256}, Case{256, 256}, Case{512, 512}}) {
        const auto estimator = store.vectorEstimator(c.length);
        EXPECT_EQ(estimator.paddedLength, c.bucket) << c.length;
        EXPECT_EQ(estimator.model->configuration().computeUnits, ComputeUnits::cpuOnly);
    }
    EXPECT_EQ(store.vectorEstimator(100).model, store.vectorEstimator(128).model);
    EXPECT_EQ(testing_support::failureMessage([&] { store.vectorEstimator(513); }),
              "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket "
              "512; use "
              "a dynamic VectorEstimator");
}

TEST_F(Supertonic3ModelStoreTest, SettingsComeFromTtsJsonOrStayTheDefaults) {
    struct Case {
        std::string file;
        int sampleRate;
        bool warns;
    };
    const std::vector<Case> cases = {
        {R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         24000, false},
        {R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6}})",
         44100, true},
        {R"({"ae": {"sample_rate": 0, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         44100, true},
        {"{broken", 44100, true},
    };
    env.start();
    for (const Case& c : cases) {
        testing_support::TempDir folder;
        tiny::writeRepository(folder / "supertonic3", c.file);
        testing_support::LogRecorder log;
        Supertonic3ModelStore store(folder.path(), ComputeUnits::cpuOnly, VE::fp16Dynamic());
        EXPECT_EQ(store.config(), Supertonic3Config::defaults());
        store.loadIfNeeded();
        EXPECT_EQ(store.config().ae.sampleRate, c.sampleRate) << c.file;
        EXPECT_EQ(log.startingWith("Supertonic3ModelStore", "Failed to decode tts.json (").size(),
                  c.warns ? 1u : 0u)
            << c.file;
    }
}

TEST_F(Supertonic3ModelStoreTest, MissingOrBrokenModelsFailToLoad) {
    env.start();
    tiny::writeRepository(repository());
    fs::remove_all(repository() / "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc");
    Supertonic3ModelStore buckets(root(), ComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
    // The file table names every bucket: a missing one sends the store to the hub, which has nothing.
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    buckets.loadIfNeeded();
                }).starts_with("Supertonic3 download failed: "));
    tiny::writeRepository(repository());
    testing_support::writeFile(repository() / "Vocoder.mlmodelc" / "model.onnx", "truncated");
    Supertonic3ModelStore broken(root(), ComputeUnits::cpuOnly, VE::fp16Dynamic());
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    broken.loadIfNeeded();
                }).starts_with("Supertonic3 model appears corrupted: Vocoder.mlmodelc ("));
    EXPECT_NE(broken.textEncoder(), nullptr); // loaded before the failure, kept
}

TEST_F(Supertonic3ModelStoreTest, VoiceStylesAreFetchedOneAtATime) {
    tiny::serveRepository(env);
    env.start();
    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f1, root());
    EXPECT_EQ(style.name, "F1");
    EXPECT_EQ(style.ttlValues[0], 0.5f);
    EXPECT_EQ(env.downloads(tiny::repo, "voice_styles/F1.json"), 1u);
    EXPECT_EQ(env.downloads(tiny::repo, "voice_styles/M1.json"), 0u);
    EXPECT_EQ(env.downloads(tiny::repo, "TextEncoder.mlmodelc/model.onnx"), 0u);
    Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f1, root());
    EXPECT_EQ(env.downloads(tiny::repo, "voice_styles/F1.json"), 1u);
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m5, root()); }),
              "Supertonic3 download failed: voice M5 missing after download");
}

} // namespace
} // namespace corvenna
