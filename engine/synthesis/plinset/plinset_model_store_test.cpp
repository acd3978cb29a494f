#include "engine/synthesis/plinset/plinset_error.h"
#include "engine/synthesis/plinset/plinset_model_store.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/tiny_plinset_set.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace tiny = testing_support::plinset;
using platform::neural::ComputeUnits;
using testing_support::failureMessage;

class PlinsetModelStoreTest : public ::testing::Test {
protected:
    fs::path root() const { return env.temp() / "models"; }
    fs::path repository(const char* variant = "int8") const {
        return root() / "plinset-tts-coreml" / variant;
    }

    testing_support::ModelHubEnvironment env;
};

TEST_F(PlinsetModelStoreTest, RefusesComputeUnitsWithTheGpuBeforeAnyDownload) {
    tiny::serveRepository(env, "int8");
    env.start();
    struct Case {
        ComputeUnits units;
        const char* name;
    };
    for (const Case& c : {Case{ComputeUnits::cpuAndGPU, "cpuAndGPU"}, Case{ComputeUnits::all, "all"},
                          Case{static_cast<ComputeUnits>(9), "unknown"}}) {
        PlinsetModelStore store(PlinsetVariant::int8, root(), c.units);
        EXPECT_EQ(failureMessage([&] { store.loadIfNeeded(); }),
                  std::string("Plinset does not support compute units ") + c.name +
                      ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    }
    EXPECT_EQ(env.transfers(), 0u);
}

TEST_F(PlinsetModelStoreTest, DownloadsOnceThenLoadsFromTheCache) {
    tiny::serveRepository(env, "fp32");
    env.start();
    testing_support::LogRecorder log;
    PlinsetModelStore store(PlinsetVariant::fp32, root(), ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(failureMessage([&] { store.models(); }),
              "Plinset backend is not initialized; call initialize() first.");
    EXPECT_THROW(store.vocabulary(), PlinsetError);
    store.loadIfNeeded();
    EXPECT_TRUE(fs::exists(repository("fp32") / "vocab.json"));
    EXPECT_TRUE(log.contains("PlinsetModelStore", "Plinset fp32 loaded from " + repository("fp32").string() +
                                                      " (cpuAndNeuralEngine)"));
    EXPECT_TRUE(
        log.contains("PlinsetModelStore", "Downloading Plinset fp32 CoreML models from HuggingFace…"));
    EXPECT_NE(store.models().text, nullptr);
    EXPECT_EQ(store.vocabulary()->map().at("a"), 1);
    const auto transfers = env.transfers();
    store.loadIfNeeded();
    store.unload();
    EXPECT_THROW(store.models(), PlinsetError);
    store.loadIfNeeded();
    EXPECT_EQ(env.transfers(), transfers);
    PlinsetModelStore again(PlinsetVariant::fp32, root(), ComputeUnits::cpuOnly);
    again.loadIfNeeded();
    EXPECT_EQ(env.transfers(), transfers);
}

TEST_F(PlinsetModelStoreTest, BadFilesFailWithTheirNames) {
    env.start();
    tiny::writeRepository(repository());
    testing_support::writeFile(repository() / "vocab.json", "[1, 2]");
    PlinsetModelStore store(PlinsetVariant::int8, root(), ComputeUnits::cpuOnly);
    EXPECT_TRUE(failureMessage([&] {
                    store.loadIfNeeded();
                }).starts_with("Plinset model file not found: vocab.json: "));
    EXPECT_EQ(env.transfers(), 0u);
    tiny::writeRepository(repository());
    testing_support::writeFile(repository() / "PlinsetAcoustic.mlmodelc" / "model.onnx", "truncated");
    PlinsetModelStore fresh(PlinsetVariant::int8, root(), ComputeUnits::cpuOnly);
    EXPECT_TRUE(failureMessage([&] {
                    fresh.loadIfNeeded();
                }).starts_with("Plinset model PlinsetAcoustic.mlmodelc failed to load: "));
    EXPECT_THROW(fresh.models(), PlinsetError); // the text model alone is not a set
}

TEST_F(PlinsetModelStoreTest, AFailedDownloadIsReported) {
    env.start(); // the hub has nothing
    PlinsetModelStore store(PlinsetVariant::int8, root(), ComputeUnits::cpuOnly);
    EXPECT_TRUE(failureMessage([&] { store.loadIfNeeded(); }).starts_with("Plinset model download failed: "));
}

} // namespace
} // namespace corvenna
