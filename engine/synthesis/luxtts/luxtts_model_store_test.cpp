#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_model_store.h"
#include "platform/log_sinks.h"
#include "testing/model_hub_environment.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using Units = platform::neural::ComputeUnits;

constexpr const char* kRepo = "Harrowmere/luxtts-coreml";

struct InfoLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::log_sinks::ScopedSystemLogSink sink{[this](const platform::log_sinks::SystemLogEntry& entry) {
        std::lock_guard lock(mutex);
        lines.push_back(entry.message);
    }};
    bool contains(const std::string& start) {
        std::lock_guard lock(mutex);
        for (const auto& line : lines)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }
};

class LuxTtsModelStoreTest : public testing::Test {
protected:
    LuxTtsModelStoreTest() { env.start(); }

    fs::path directory() const { return env.temp() / "models"; }
    // The generated repository, copied into the models folder.
    void cacheRepository() const {
        fs::create_directories(directory());
        fs::copy(testing_support::onnxTestModel("luxtts"), directory() / "luxtts",
                 fs::copy_options::recursive);
    }
    std::string failure(const std::function<void()>& action) const {
        try {
            action();
        } catch (const LuxTtsError& error) {
            return error.what();
        }
        return "no error";
    }

    testing_support::ModelHubEnvironment env;
};

TEST_F(LuxTtsModelStoreTest, ACompleteCacheLoadsWithoutTheNetwork) {
    cacheRepository();
    InfoLines log;
    LuxTtsModelStore store(directory(), "gpu", std::nullopt);
    store.loadIfNeeded();
    EXPECT_TRUE(env.hub().seen().empty());
    EXPECT_TRUE(log.contains("LuxTTS assets found in cache at " + (directory() / "luxtts").string()));
    EXPECT_TRUE(log.contains("LuxTTS models loaded in "));
    EXPECT_EQ(store.textEncoder()->configuration().computeUnits, Units::cpuAndGPU);
    EXPECT_EQ(store.fmDecoder()->folder(), directory() / "luxtts" / "gpu" / "FmDecoder.mlmodelc");
    EXPECT_EQ(store.tokenizer()->tokenToId().at(" "), 1);
    EXPECT_EQ(store.repoDirectory(), directory() / "luxtts");
    store.loadIfNeeded(); // loaded: nothing more
}

TEST_F(LuxTtsModelStoreTest, ComputeUnitsFollowTheVariantAndTheOverride) {
    cacheRepository();
    LuxTtsModelStore ane(directory(), "ane", std::nullopt);
    ane.loadIfNeeded();
    EXPECT_EQ(ane.textEncoder()->configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(ane.fmDecoder()->configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(ane.vocoder(282)->configuration().computeUnits, Units::cpuAndGPU);
    LuxTtsModelStore overridden(directory(), "ane", Units::cpuOnly);
    overridden.loadIfNeeded();
    EXPECT_EQ(overridden.textEncoder()->configuration().computeUnits, Units::cpuOnly);
    EXPECT_EQ(overridden.vocoder(555)->configuration().computeUnits, Units::cpuOnly);
}

TEST_F(LuxTtsModelStoreTest, VocodersLoadOnFirstUseByBucket) {
    cacheRepository();
    LuxTtsModelStore store(directory(), "gpu", Units::cpuOnly);
    EXPECT_EQ(failure([&] { store.vocoder(282); }), "LuxTTS is not initialized. Call initialize() first.");
    store.loadIfNeeded();
    const auto small = store.vocoder(282);
    EXPECT_EQ(small->folder(), directory() / "luxtts" / "vocoder" / "Vocoder282.mlmodelc");
    EXPECT_EQ(store.vocoder(282), small);
    const auto other = store.vocoder(300);
    EXPECT_EQ(other->folder(), directory() / "luxtts" / "vocoder" / "Vocoder555.mlmodelc");
    EXPECT_EQ(store.vocoder(300), other);
    EXPECT_NE(store.vocoder(555), other); // its own entry
}

TEST_F(LuxTtsModelStoreTest, UnloadDropsModelsAndTokenizer) {
    cacheRepository();
    LuxTtsModelStore store(directory(), "gpu", Units::cpuOnly);
    store.loadIfNeeded();
    store.unload();
    const std::string notInitialized = "LuxTTS is not initialized. Call initialize() first.";
    EXPECT_EQ(failure([&] { store.tokenizer(); }), notInitialized);
    EXPECT_EQ(failure([&] { store.textEncoder(); }), notInitialized);
    EXPECT_EQ(failure([&] { store.fmDecoder(); }), notInitialized);
    EXPECT_EQ(store.vocoder(282)->folder().filename(), "Vocoder282.mlmodelc"); // the folder stays known
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.tokenizer());
}

TEST_F(LuxTtsModelStoreTest, AFileMissingFromCacheAndHubFailsTheDownload) {
    cacheRepository();
    fs::remove_all(directory() / "luxtts" / "ane" / "FmDecoder.mlmodelc");
    LuxTtsModelStore store(directory(), "ane", Units::cpuOnly);
    const auto message = failure([&] { store.loadIfNeeded(); });
    EXPECT_EQ(message.rfind("LuxTTS model download failed: ", 0), 0u) << message;
    EXPECT_EQ(failure([&] { store.textEncoder(); }), "LuxTTS is not initialized. Call initialize() first.");
}

TEST_F(LuxTtsModelStoreTest, ModelFilesMissingOrBroken) {
    cacheRepository();
    const auto repo = directory() / "luxtts";
    // Present by name (so no download) but the decoder folder replaced by a plain file with no model.
    fs::remove_all(repo / "ane" / "FmDecoder.mlmodelc");
    testing_support::writeFile(repo / "ane" / "FmDecoder.mlmodelc", "not a model");
    LuxTtsModelStore store(directory(), "ane", Units::cpuOnly);
    const auto message = failure([&] { store.loadIfNeeded(); });
    EXPECT_EQ(message.rfind("LuxTTS model ane/FmDecoder.mlmodelc failed to load: ", 0), 0u) << message;
    EXPECT_NO_THROW(store.textEncoder()); // stored before the failure
    EXPECT_EQ(failure([&] { store.fmDecoder(); }), "LuxTTS is not initialized. Call initialize() first.");

    LuxTtsModelStore loaded(directory(), "gpu", Units::cpuOnly);
    loaded.loadIfNeeded();
    fs::remove_all(repo / "vocoder" / "Vocoder555.mlmodelc");
    EXPECT_EQ(failure([&] { loaded.vocoder(555); }),
              "LuxTTS model file not found: vocoder/Vocoder555.mlmodelc");
    EXPECT_EQ(failure([&] { loaded.vocoder(555); }),
              "LuxTTS model file not found: vocoder/Vocoder555.mlmodelc");
}

TEST_F(LuxTtsModelStoreTest, MalformedTokenListFailsTheLoad) {
    cacheRepository();
    testing_support::writeFile(directory() / "luxtts" / "tokens.txt", "a 1\n");
    LuxTtsModelStore store(directory(), "gpu", Units::cpuOnly);
    EXPECT_EQ(failure([&] { store.loadIfNeeded(); }),
              "LuxTTS tokenizer failure: malformed tokens.txt line: a 1");
}

TEST(LuxTtsModelStoreDownload, DownloadsTheVariantOnceThenUsesTheCache) {
    testing_support::ModelHubEnvironment hub;
    hub.serveFolder(kRepo, testing_support::onnxTestModel("luxtts"));
    hub.start();
    const auto folder = hub.temp() / "models";
    {
        LuxTtsModelStore store(folder, "gpu", Units::cpuOnly);
        store.loadIfNeeded();
        EXPECT_TRUE(fs::exists(folder / "luxtts" / "gpu" / "TextEncoder.mlmodelc" / "model.onnx"));
        EXPECT_FALSE(fs::exists(folder / "luxtts" / "ane"));
        EXPECT_EQ(hub.downloads(kRepo, "tokens.txt"), 1u);
    }
    const auto transfers = hub.transfers();
    {
        LuxTtsModelStore store(folder, "gpu", Units::cpuOnly);
        store.loadIfNeeded();
        EXPECT_EQ(hub.transfers(), transfers); // a cache hit makes no request
    }
    // Without config.json the repository is fetched again, although the engine never reads that file.
    fs::remove(folder / "luxtts" / "config.json");
    LuxTtsModelStore again(folder, "gpu", Units::cpuOnly);
    again.loadIfNeeded();
    EXPECT_EQ(hub.downloads(kRepo, "config.json"), 2u);
}

TEST(LuxTtsModelStoreDownload, AFailedDownloadNamesTheMissingFile) {
    testing_support::ModelHubEnvironment hub;
    hub.serveFolder(kRepo, testing_support::onnxTestModel("luxtts"));
    hub.hub().addFile(kRepo, "placeholder", {"x"});
    hub.start();
    fs::path folder = hub.temp() / "models";
    LuxTtsModelStore store(folder, "other-variant", Units::cpuOnly);
    std::string message = "no error";
    try {
        store.loadIfNeeded();
    } catch (const LuxTtsError& error) {
        message = error.what();
    }
    EXPECT_EQ(message.rfind("LuxTTS model download failed: ", 0), 0u) << message;
    EXPECT_NE(message.find("other-variant/"), std::string::npos) << message;
}

} // namespace
} // namespace corvenna
