#include "engine/foundation/asr_error.h"
#include "engine/voice/fsmn_vad_manager.h"
#include "engine/voice/fsmn_vad_models.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/test_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

constexpr const char* kRepo = "Harrowmere/fsmn-voice-activity-coreml";
const std::string kPreprocessor = "FsmnVadPreprocessor.mlmodelc/model.onnx";
const std::string kScorer = "FsmnVad.mlmodelc/model.onnx";

std::filesystem::path copyOfTinyModels(const std::filesystem::path& to) {
    std::filesystem::copy(testing_support::onnxTestModel("fsmn-voice-activity"), to,
                          std::filesystem::copy_options::recursive);
    return to;
}

TEST(FsmnVadModels, LoadsThePreprocessorOnTheProcessorOnly) {
    testing_support::LogRecorder log;
    const auto models = FsmnVadModels::load(testing_support::onnxTestModel("fsmn-voice-activity"));
    ASSERT_TRUE(models.preprocessor && models.scorer);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, platform::neural::ComputeUnits::cpuOnly);
    EXPECT_EQ(models.scorer->configuration().computeUnits,
              platform::neural::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(log.messages("FsmnVadModels"), std::vector<std::string>{"Loaded FSMN-VAD models"});
}

TEST(FsmnVadModels, APackageIsCompiledWhenTheCompiledFolderIsMissing) {
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (temp / "cache").c_str());
    const auto folder = copyOfTinyModels(temp / "models");
    std::filesystem::rename(folder / "FsmnVad.mlmodelc", folder / "FsmnVad.mlpackage");
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder));
    const auto models = FsmnVadModels::load(folder);
    FsmnVadManager manager(models);
    EXPECT_EQ(manager.detect(std::vector<float>(4800, 0.0f)), std::vector<FsmnVadSegment>{});

    std::filesystem::remove_all(folder / "FsmnVad.mlpackage");
    testing_support::LogRecorder log;
    try {
        FsmnVadModels::load(folder);
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    }
    EXPECT_TRUE(log.messages("FsmnVadModels").empty());
    std::filesystem::remove_all(folder / "FsmnVadPreprocessor.mlmodelc");
    EXPECT_EQ(testing_support::failureMessage([&] { FsmnVadModels::load(folder); }),
              "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
}

TEST(FsmnVadModels, ModelsExistForAnyKindOfEntry) {
    testing_support::TempDir temp;
    EXPECT_FALSE(FsmnVadModels::modelsExist(temp.path()));
    testing_support::writeFile(temp / "FsmnVadPreprocessor.mlmodelc", "");
    EXPECT_FALSE(FsmnVadModels::modelsExist(temp.path()));
    std::filesystem::create_directory_symlink(temp / "nowhere", temp / "FsmnVad.mlmodelc");
    EXPECT_TRUE(FsmnVadModels::modelsExist(temp.path()));
}

class FsmnVadModelsHub : public ::testing::Test {
protected:
    FsmnVadModelsHub() {
        environment.serveFolder(kRepo, testing_support::onnxTestModel("fsmn-voice-activity"));
        environment.start();
    }
    std::filesystem::path folder() const { return environment.modelsRoot() / "fsmn-voice-activity"; }

    testing_support::ModelHubEnvironment environment;
};

TEST_F(FsmnVadModelsHub, DownloadsOnceThenUsesTheCache) {
    testing_support::LogRecorder log;
    const auto manager = FsmnVadManager::load();
    EXPECT_EQ(manager->detect(std::vector<float>(300 * 160, 0.5f)), (std::vector<FsmnVadSegment>{{0, 3000}}));
    EXPECT_EQ(environment.downloads(kRepo, kPreprocessor), 1U);
    EXPECT_EQ(environment.downloads(kRepo, kScorer), 1U);
    EXPECT_THAT(log.messages("FsmnVadModels"),
                ::testing::Contains("Downloading FSMN-VAD models from HuggingFace..."));

    environment.hub().clearSeen();
    EXPECT_EQ(FsmnVadModels::download(), folder());
    EXPECT_THAT(log.messages("FsmnVadModels"),
                ::testing::Contains("FSMN-VAD models already present at: " + folder().string()));
    EXPECT_TRUE(environment.hub().seen().empty());

    // Forced: the folder is deleted and everything fetched again.
    testing_support::writeFile(folder() / "stale.bin", "x");
    EXPECT_EQ(FsmnVadModels::download(true), folder());
    EXPECT_FALSE(std::filesystem::exists(folder() / "stale.bin"));
    EXPECT_EQ(environment.downloads(kRepo, kPreprocessor), 1U);
    EXPECT_EQ(environment.downloads(kRepo, kScorer), 1U);
}

TEST_F(FsmnVadModelsHub, ATruncatedModelIsReportedAndNeverFetched) {
    std::filesystem::create_directories(folder().parent_path());
    copyOfTinyModels(folder());
    const auto scorer = folder() / kScorer;
    const auto content = testing_support::readFile(scorer);
    testing_support::writeFile(scorer, content.substr(0, content.size() / 2));
    EXPECT_THROW(FsmnVadModels::downloadAndLoad(), platform::neural::ModelLoadError);
    EXPECT_TRUE(environment.hub().seen().empty());
    EXPECT_EQ(testing_support::readFile(scorer).size(), content.size() / 2);
}

} // namespace
} // namespace corvenna
