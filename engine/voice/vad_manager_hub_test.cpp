#include "engine/models/model_hub.h"
#include "engine/voice/vad_manager.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/test_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

constexpr const char* kRepo = "Harrowmere/voice-activity-coreml";
constexpr const char* kModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc/model.onnx";

class VadManagerHub : public ::testing::Test {
protected:
    VadManagerHub() {
        environment.serveFolder(kRepo, testing_support::onnxTestModel("voice-activity"));
        environment.start();
    }

    testing_support::ModelHubEnvironment environment;
};

TEST_F(VadManagerHub, DownloadsOnceBelowTheGivenFolderAndLoads) {
    testing_support::LogRecorder log;
    const auto base = environment.temp() / "base";
    {
        VadManager manager(VadConfig::defaults(), base);
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_GT(manager.processChunk(std::vector<float>(4096, 0)).outputState.hiddenState.size(), 0U);
    }
    EXPECT_EQ(environment.downloads(kRepo, kModel), 1U);
    EXPECT_TRUE(std::filesystem::exists(base / "Models" / "voice-activity" / kModel));
    EXPECT_THAT(log.messages("VadManager"), ::testing::Contains("VAD model loaded successfully"));
    EXPECT_THAT(log.messages("VadManager"),
                ::testing::Contains(::testing::StartsWith("VAD system initialized in ")));
    const auto lines = log.messages("VadManager");
    EXPECT_TRUE(lines.back().ends_with("s")) << lines.back();

    VadManager again(VadConfig::defaults(), base);
    EXPECT_EQ(environment.downloads(kRepo, kModel), 1U);
}

TEST_F(VadManagerHub, TheDefaultFolderIsTheLibrarysModelsRoot) {
    std::vector<double> progress;
    VadManager manager(VadConfig::defaults(),
                       [&](const DownloadProgress& update) { progress.push_back(update.fractionCompleted); });
    EXPECT_TRUE(std::filesystem::exists(environment.modelsRoot() / "voice-activity" / kModel));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(VadManagerHub, ATruncatedModelIsPurgedAndFetchedOnce) {
    const auto base = environment.temp() / "base";
    { VadManager first(VadConfig::defaults(), base); }
    const auto file = base / "Models" / "voice-activity" / kModel;
    const auto content = testing_support::readFile(file);
    testing_support::writeFile(file, content.substr(0, content.size() / 3));
    environment.hub().clearSeen();

    VadManager manager(VadConfig::defaults(), base);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(environment.downloads(kRepo, kModel), 1U);
    EXPECT_EQ(testing_support::readFile(file).size(), content.size());
}

TEST_F(VadManagerHub, OfflineWithoutACachedModelCreatesNoManager) {
    ModelHub::setOfflineMode(true);
    EXPECT_THROW(VadManager(VadConfig::defaults(), environment.temp() / "base"), DownloadError);
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(environment.transfers(), 0U);
}

} // namespace
} // namespace corvenna
