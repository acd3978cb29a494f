#include "engine/asr/engines/sense_voice_manager.h"
#include "engine/asr/engines/sense_voice_models.h"
#include "testing/failure_message.h"
#include "testing/frame_code_script.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/test_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using ::testing::Contains;

constexpr const char* kRepo = "Harrowmere/sensevoice-small-zh-coreml";

std::filesystem::path copyOfTinySet(const std::filesystem::path& to) {
    std::filesystem::copy(testing_support::onnxTestModel("sensevoice-small-zh"), to,
                          std::filesystem::copy_options::recursive);
    return to;
}

TEST(SenseVoiceModels, RequiredFilesNameThePrecisionsEncoder) {
    const std::vector<std::pair<SenseVoiceEncoderPrecision, std::string>> cases{
        {SenseVoiceEncoderPrecision::fp16, "SenseVoiceSmall.mlmodelc"},
        {SenseVoiceEncoderPrecision::int8, "SenseVoiceSmall_int8.mlmodelc"},
        {SenseVoiceEncoderPrecision::fp32, "SenseVoiceSmall_fp32.mlmodelc"},
    };
    for (const auto& [precision, encoder] : cases) {
        EXPECT_EQ(SenseVoiceModels::requiredFiles(precision),
                  modelNameSet({"SenseVoicePreprocessor.mlmodelc", encoder, "vocab.json"}));
    }
}

TEST(SenseVoiceModels, TheEncoderRunsOnEveryUnitOnlyAtFullPrecision) {
    const std::vector<std::pair<SenseVoiceEncoderPrecision, ComputeUnits>> cases{
        {SenseVoiceEncoderPrecision::fp16, ComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::int8, ComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::fp32, ComputeUnits::all},
    };
    for (const auto& [precision, units] : cases) {
        testing_support::LogRecorder log;
        const auto models =
            SenseVoiceModels::load(testing_support::onnxTestModel("sensevoice-small-zh"), precision);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, ComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, units);
        EXPECT_THAT(log.messages("SenseVoiceModels"),
                    Contains("Loaded SenseVoice (encoder: " + std::string(platform::toString(precision)) +
                             ", vocab: 18)"));
    }
}

TEST(SenseVoiceModels, ModelsExistPerPrecisionAndMissingModelsAreNamed) {
    testing_support::TempDir temp;
    const auto folder = copyOfTinySet(temp / "set");
    std::filesystem::remove_all(folder / "SenseVoiceSmall_int8.mlmodelc");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::int8));
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8); }),
              "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_int8");
    testing_support::writeFile(folder / "vocab.json", "{\"1\": [\"x\"]}");
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16); }),
              "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
}

TEST(SenseVoiceModels, DownloadsOnlyThePrecisionsEncoder) {
    testing_support::ModelHubEnvironment environment;
    environment.serveFolder(kRepo, testing_support::onnxTestModel("sensevoice-small-zh"));
    environment.start();
    testing_support::LogRecorder log;
    const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8);
    EXPECT_EQ(manager->language(), 0);
    EXPECT_EQ(manager->textNorm(), 15);
    EXPECT_EQ(manager->transcribe(testing_support::frameCodeScript(8, {{14, 1}})), "world");
    EXPECT_EQ(environment.downloads(kRepo, "SenseVoiceSmall_int8.mlmodelc/model.onnx"), 1U);
    EXPECT_EQ(environment.downloads(kRepo, "SenseVoiceSmall.mlmodelc/model.onnx"), 0U);
    EXPECT_EQ(environment.downloads(kRepo, "SenseVoiceSmall_fp32.mlmodelc/model.onnx"), 0U);

    const auto folder = environment.modelsRoot() / "sensevoice-small-zh";
    environment.hub().clearSeen();
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8), folder);
    EXPECT_TRUE(environment.hub().seen().empty());
    EXPECT_THAT(log.messages("SenseVoiceModels"),
                Contains("SenseVoice models already present at: " + folder.string()));

    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp32), folder);
    EXPECT_EQ(environment.downloads(kRepo, "SenseVoiceSmall_fp32.mlmodelc/model.onnx"), 1U);
    EXPECT_THAT(log.messages("SenseVoiceModels"), Contains("Successfully downloaded SenseVoice models"));
}

} // namespace
} // namespace corvenna
