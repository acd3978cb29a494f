#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_model_store.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_styletts2_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using platform::neural::ComputeUnits;
using testing_support::failureMessage;
using Stage = StyleTTS2ModelStore::Stage;

const std::string notInitialized = "StyleTTS2 manager has not been initialized. Call initialize() first.";

class StyleTTS2ModelStoreTest : public ::testing::Test {
protected:
    StyleTTS2ModelStoreTest() {
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
        cache.emplace("XDG_CACHE_HOME", (temp / "cache").c_str());
    }

    fs::path repo() const { return temp / "models" / "styletts2"; }

    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    std::optional<testing_support::ScopedEnv> cache;
    testing_support::LocalHttpServer::Serving serving_;
};

TEST_F(StyleTTS2ModelStoreTest, LoadsEachStageWithItsComputeUnits) {
    testing_support::styletts2::placeModelSet(repo(), true);
    struct Case {
        ComputeUnits asked;
        ComputeUnits expected[8];
        ComputeUnits bucket;
    };
    using U = ComputeUnits;
    const Case cases[] = {
        {U::cpuAndGPU,
         {U::cpuOnly, U::all, U::cpuAndGPU, U::all, U::cpuOnly, U::cpuOnly, U::cpuAndNeuralEngine,
          U::cpuOnly},
         U::all},
        {U::all,
         {U::cpuOnly, U::all, U::cpuAndGPU, U::all, U::cpuOnly, U::cpuOnly, U::cpuAndNeuralEngine,
          U::cpuOnly},
         U::all},
        {U::cpuOnly,
         {U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly},
         U::cpuOnly},
    };
    for (const Case& c : cases) {
        testing_support::LogRecorder log;
        StyleTTS2ModelStore store(temp / "models", c.asked);
        store.loadIfNeeded();
        for (int stage = 0; stage < 8; ++stage)
            EXPECT_EQ(store.model(static_cast<Stage>(stage))->configuration().computeUnits, c.expected[stage])
                << stage;
        EXPECT_EQ(store.bertModel(100)->configuration().computeUnits, c.bucket);
        EXPECT_EQ(store.samplerModel(200)->configuration().computeUnits, c.bucket);
        EXPECT_EQ(store.repoDir(), repo());
        EXPECT_TRUE(log.contains("StyleTTS2ModelStore", "Loaded text_encoder_fp16.mlmodelc"));
        EXPECT_TRUE(log.contains("StyleTTS2ModelStore", "Loaded bert_fp16_t128.mlmodelc"));
        EXPECT_EQ(log.startingWith("StyleTTS2ModelStore", "StyleTTS2 default models loaded in ").size(), 1u);
    }
    EXPECT_TRUE(hub.seen().empty());
}

TEST_F(StyleTTS2ModelStoreTest, ChoosesTheDefaultModelOrTheBucketByTokenCount) {
    testing_support::styletts2::placeModelSet(repo(), true);
    StyleTTS2ModelStore store(temp / "models", ComputeUnits::cpuOnly);
    store.loadIfNeeded();
    const auto defaultBert = store.model(Stage::bert);
    for (int count : {-1, 0, 1, 57})
        EXPECT_EQ(store.bertModel(count), defaultBert) << count;
    const auto bucket64 = store.bertModel(58);
    EXPECT_NE(bucket64, defaultBert);
    EXPECT_EQ(store.bertModel(64), bucket64);
    EXPECT_NE(store.bertModel(65), bucket64);
    EXPECT_EQ(store.bertModel(65), store.bertModel(128));
    EXPECT_EQ(store.samplerModel(129), store.samplerModel(256));
    EXPECT_EQ(failureMessage([&] { store.bertModel(257); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(10), 64);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(129), 256);
}

TEST_F(StyleTTS2ModelStoreTest, FetchesABucketOnFirstUseOnly) {
    testing_support::styletts2::placeModelSet(repo(), false);
    testing_support::styletts2::serveModelSet(hub);
    StyleTTS2ModelStore store(temp / "models", ComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_TRUE(hub.seen().empty());
    testing_support::LogRecorder log;
    store.bertModel(100);
    EXPECT_TRUE(fs::exists(repo() / "bert_fp16_t128.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(fs::exists(repo() / "fused_diffusion_sampler_fp16_t128.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(repo() / "bert_fp16_t64.mlmodelc"));
    EXPECT_TRUE(log.contains("StyleTTS2ResourceDownloader", "Fetching StyleTTS2 bucket T=128 (2 bundles)"));
    hub.clearSeen();
    store.bertModel(100);
    store.samplerModel(120);
    EXPECT_TRUE(hub.seen().empty());
}

TEST_F(StyleTTS2ModelStoreTest, AFailedLoadKeepsWhatLoadedBefore) {
    testing_support::styletts2::placeModelSet(repo(), false);
    fs::remove_all(repo() / "ref_encoder_fp16.mlmodelc");
    fs::create_directory_symlink(temp / "nothing", repo() / "ref_encoder_fp16.mlmodelc");
    StyleTTS2ModelStore store(temp / "models", ComputeUnits::cpuOnly);
    EXPECT_EQ(failureMessage([&] { store.loadIfNeeded(); }),
              "StyleTTS2 model file not found: ref_encoder_fp16.mlmodelc");
    EXPECT_NO_THROW(store.textEncoder());
    EXPECT_NO_THROW(store.bertModel(3));
    EXPECT_EQ(failureMessage([&] { store.refEncoder(); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { store.decoderUpsample(); }), notInitialized);

    fs::remove(repo() / "ref_encoder_fp16.mlmodelc");
    fs::create_directories(repo() / "ref_encoder_fp16.mlmodelc");
    testing_support::writeFile(repo() / "ref_encoder_fp16.mlmodelc" / "model.onnx", "not a model");
    StyleTTS2ModelStore broken(temp / "models", ComputeUnits::cpuOnly);
    const std::string message = failureMessage([&] { broken.loadIfNeeded(); });
    EXPECT_TRUE(message.starts_with("StyleTTS2 model appears corrupted: ref_encoder_fp16.mlmodelc ("))
        << message;
    EXPECT_TRUE(message.ends_with(")")) << message;
    EXPECT_TRUE(fs::exists(repo() / "ref_encoder_fp16.mlmodelc" / "model.onnx")); // nothing purged
}

TEST_F(StyleTTS2ModelStoreTest, UnloadDropsTheModelsButKeepsTheFolder) {
    testing_support::styletts2::placeModelSet(repo(), true);
    StyleTTS2ModelStore store(temp / "models", ComputeUnits::cpuOnly);
    EXPECT_EQ(failureMessage([&] { store.repoDir(); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { store.bertModel(100); }), notInitialized);
    store.loadIfNeeded();
    store.unload();
    EXPECT_EQ(failureMessage([&] { store.textEncoder(); }), notInitialized);
    EXPECT_EQ(failureMessage([&] { store.bertModel(10); }), notInitialized);
    EXPECT_NO_THROW(store.bertModel(100)); // the bucket road needs only the folder
    EXPECT_EQ(store.repoDir(), repo());
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.decoderPre());
}

} // namespace
} // namespace corvenna
