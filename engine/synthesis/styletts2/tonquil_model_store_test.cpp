#include "engine/models/repo.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/styletts2/tonquil_error.h"
#include "engine/synthesis/styletts2/tonquil_model_store.h"
#include "engine/synthesis/styletts2/tonquil_resource_downloader.h"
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

class TonquilModelStoreTest : public ::testing::Test {
protected:
    TonquilModelStoreTest() {
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
        cache.emplace("XDG_CACHE_HOME", (temp / "cache").c_str());
    }

    fs::path repoFolder(TonquilVariant variant) const {
        return temp / "models" / folderName(tonquilRepo(variant));
    }

    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    std::optional<testing_support::ScopedEnv> cache;
    testing_support::LocalHttpServer::Serving serving_;
};

TEST_F(TonquilModelStoreTest, ModelsInTheCacheNeedNoRequest) {
    testing_support::styletts2::placeTonquilSet(repoFolder(TonquilVariant::micro), "micro");
    testing_support::LogRecorder log;
    EXPECT_EQ(TonquilResourceDownloader::ensureModels(TonquilVariant::micro, temp / "models"),
              repoFolder(TonquilVariant::micro));
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_TRUE(log.contains("TonquilResourceDownloader", "Tonquil micro models found in cache at " +
                                                              repoFolder(TonquilVariant::micro).string()));
    EXPECT_NE(repoFolder(TonquilVariant::micro), repoFolder(TonquilVariant::nano));
}

TEST_F(TonquilModelStoreTest, EightOfNineFilesFetchTheVariant) {
    const fs::path folder = temp / "cache" / "corvenna" / "Models" / folderName(Repo::tonquilNano);
    testing_support::styletts2::placeTonquilSet(folder, "nano");
    fs::remove_all(folder / "synthesizer_f2048.mlmodelc");
    testing_support::styletts2::serveTonquilSet(hub, Repo::tonquilNano, "nano");
    testing_support::LogRecorder log;
    EXPECT_EQ(TonquilResourceDownloader::ensureModels(TonquilVariant::nano, std::nullopt), folder);
    EXPECT_TRUE(fs::exists(folder / "synthesizer_f2048.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(log.contains("TonquilResourceDownloader",
                             "Downloading Tonquil nano CoreML models from HuggingFace…"));
    EXPECT_FALSE(hub.seen().empty());
}

TEST_F(TonquilModelStoreTest, AFailedDownloadIsReportedAsSuch) {
    const std::string message = failureMessage(
        [&] { TonquilResourceDownloader::ensureModels(TonquilVariant::micro, temp / "models"); });
    EXPECT_TRUE(message.starts_with("Tonquil model download failed: ")) << message;
}

TEST_F(TonquilModelStoreTest, LoadsTheEncoderAtOnceAndEachBucketOnFirstUse) {
    testing_support::styletts2::placeTonquilSet(repoFolder(TonquilVariant::nano), "nano");
    TonquilModelStore store(TonquilVariant::nano, temp / "models", ComputeUnits::cpuAndGPU);
    EXPECT_EQ(failureMessage([&] { store.encoder(); }),
              "Tonquil backend is not initialized; call initialize() first.");
    EXPECT_EQ(failureMessage([&] { store.synthesizer(10); }),
              "Tonquil backend is not initialized; call initialize() first.");
    testing_support::LogRecorder log;
    store.loadIfNeeded();
    EXPECT_EQ(store.encoder()->configuration().computeUnits, ComputeUnits::cpuAndGPU);
    EXPECT_TRUE(log.contains("TonquilModelStore", "Tonquil nano encoder loaded from " +
                                                      repoFolder(TonquilVariant::nano).string()));
    struct Case {
        int frames;
        int bucket;
    };
    const Case cases[] = {{1, 256},     {256, 256},   {257, 384}, {1024, 1024},
                          {1025, 2048}, {2048, 2048}, {300, 384}, {380, 384}};
    for (const Case& c : cases)
        EXPECT_EQ(store.synthesizer(c.frames).bucket, c.bucket) << c.frames;
    EXPECT_EQ(log.messages("TonquilModelStore").size(), 1u + 4u); // 256, 384, 1024, 2048 once each
    EXPECT_EQ(store.synthesizer(300).model, store.synthesizer(380).model);
    EXPECT_EQ(failureMessage([&] { store.synthesizer(2049); }),
              "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
}

TEST_F(TonquilModelStoreTest, AMissingBucketFailsOnlyThatBucket) {
    testing_support::styletts2::placeTonquilSet(repoFolder(TonquilVariant::nano), "nano");
    TonquilModelStore store(TonquilVariant::nano, temp / "models", ComputeUnits::cpuOnly);
    store.loadIfNeeded();
    fs::remove_all(repoFolder(TonquilVariant::nano) / "synthesizer_f512.mlmodelc");
    EXPECT_EQ(failureMessage([&] { store.synthesizer(400); }),
              "Tonquil model file not found: synthesizer_f512.mlmodelc");
    EXPECT_NO_THROW(store.synthesizer(100));
    testing_support::writeFile(repoFolder(TonquilVariant::nano) / "synthesizer_f640.mlmodelc" / "model.onnx",
                               "junk");
    const std::string message = failureMessage([&] { store.synthesizer(600); });
    EXPECT_TRUE(message.starts_with("Tonquil model synthesizer_f640.mlmodelc failed to load: ")) << message;
}

TEST_F(TonquilModelStoreTest, UnloadDropsTheModelsAndAReloadFindsTheCache) {
    testing_support::styletts2::placeTonquilSet(repoFolder(TonquilVariant::nano), "nano");
    TonquilModelStore store(TonquilVariant::nano, temp / "models", ComputeUnits::cpuOnly);
    store.loadIfNeeded();
    const auto first = store.synthesizer(10).model;
    store.unload();
    EXPECT_EQ(failureMessage([&] { store.encoder(); }),
              "Tonquil backend is not initialized; call initialize() first.");
    EXPECT_NE(store.synthesizer(10).model, first); // loaded again from the folder kept
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.encoder());
    EXPECT_TRUE(hub.seen().empty());
}

} // namespace
} // namespace corvenna
