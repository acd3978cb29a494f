#include "engine/asr/engines/paraformer_manager.h"
#include "engine/asr/engines/paraformer_models.h"
#include "engine/foundation/asr_error.h"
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

constexpr const char* kRepo = "Harrowmere/paraformer-large-zh-coreml";

std::filesystem::path copyOfTinySet(const std::filesystem::path& to) {
    std::filesystem::copy(testing_support::onnxTestModel("paraformer-large-zh"), to,
                          std::filesystem::copy_options::recursive);
    return to;
}

TEST(ParaformerModels, ReadsBothVocabularyShapes) {
    testing_support::TempDir temp;
    struct Case {
        std::string json;
        TokenVocabulary vocabulary;
    };
    const std::vector<Case> cases{
        {R"(["a", "b"])", {{0, "a"}, {1, "b"}}},
        {R"({"5": "five", "+6": "six", "seven": "x", " 8": "eight"})", {{5, "five"}, {6, "six"}}},
        {R"({"-1": "m", "3": "p"})", {{-1, "m"}, {3, "p"}}},
        {R"([])", {}},
    };
    for (const auto& c : cases) {
        testing_support::writeFile(temp / "vocab.json", c.json);
        EXPECT_EQ(ParaformerModels::loadVocabulary(temp.path()), c.vocabulary) << c.json;
    }
    for (const std::string bad : {"7", R"(["a", 2])", R"({"1": 1})", "not json", R"("text")", "null"}) {
        testing_support::writeFile(temp / "vocab.json", bad);
        EXPECT_EQ(testing_support::failureMessage([&] { ParaformerModels::loadVocabulary(temp.path()); }),
                  "ASR processing failed: Failed to parse vocab.json (expected array or dict)")
            << bad;
    }
    std::filesystem::remove(temp / "vocab.json");
    EXPECT_THAT(testing_support::failureMessage([&] { ParaformerModels::loadVocabulary(temp.path()); }),
                ::testing::HasSubstr("Cannot read"));
}

TEST(ParaformerModels, RequiredFilesFollowThePrecision) {
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::fp16),
              modelNameSet({"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                            "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "vocab.json"}));
    EXPECT_EQ(
        ParaformerModels::requiredFiles(ParaformerPrecision::int8),
        modelNameSet({"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                      "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
}

TEST(ParaformerModels, ModelsExistOnlyWithEveryFileOfThePrecision) {
    testing_support::TempDir temp;
    const auto folder = copyOfTinySet(temp / "set");
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    std::filesystem::remove_all(folder / "ParaformerEncoder.mlmodelc");
    std::filesystem::remove_all(folder / "ParaformerDecoder.mlmodelc");
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    // A compiled folder that is empty is incomplete.
    std::filesystem::create_directory(folder / "ParaformerEncoder.mlmodelc");
    copyOfTinySet(temp / "other");
    std::filesystem::copy(temp / "other" / "ParaformerDecoder.mlmodelc",
                          folder / "ParaformerDecoder.mlmodelc", std::filesystem::copy_options::recursive);
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
}

TEST(ParaformerModels, LoadsTheFrontEndOnTheProcessorOnlyAndLogsTheSet) {
    testing_support::LogRecorder log;
    const auto models = ParaformerModels::load(testing_support::onnxTestModel("paraformer-large-zh"),
                                               ParaformerPrecision::int8);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, ComputeUnits::cpuOnly);
    for (const auto& model : {models.encoder, models.cifAlphas, models.decoder})
        EXPECT_EQ(model->configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.vocabulary.size(), 12U);
    EXPECT_THAT(log.messages("ParaformerModels"),
                Contains("Loaded Paraformer (encoder/decoder: int8, vocab: 12)"));
}

TEST(ParaformerModels, APackageIsCompiledAtLoadAndAMissingModelIsNamed) {
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (temp / "cache").c_str());
    const auto folder = copyOfTinySet(temp / "set");
    std::filesystem::rename(folder / "ParaformerEncoder_int8.mlmodelc",
                            folder / "ParaformerEncoder_int8.mlpackage");
    const auto models = ParaformerModels::load(folder, ParaformerPrecision::int8);
    ParaformerManager manager(models);
    EXPECT_EQ(manager.transcribe(testing_support::frameCodeScript(8, {{3, 1}})), "你");
    // The compiled copy is not kept beside the package.
    EXPECT_FALSE(std::filesystem::exists(folder / "ParaformerEncoder_int8.mlmodelc"));

    std::filesystem::remove_all(folder / "ParaformerEncoder_int8.mlpackage");
    EXPECT_EQ(
        testing_support::failureMessage([&] { ParaformerModels::load(folder, ParaformerPrecision::int8); }),
        "ASR processing failed: Paraformer model not found: ParaformerEncoder_int8");
    std::filesystem::remove_all(folder / "ParaformerDecoder.mlmodelc");
    EXPECT_EQ(
        testing_support::failureMessage([&] { ParaformerModels::load(folder, ParaformerPrecision::fp16); }),
        "ASR processing failed: Paraformer model not found: ParaformerDecoder");
}

class ParaformerModelsHub : public ::testing::Test {
protected:
    ParaformerModelsHub() {
        environment.serveFolder(kRepo, testing_support::onnxTestModel("paraformer-large-zh"));
        environment.start();
    }
    std::filesystem::path folder() const { return environment.modelsRoot() / "paraformer-large-zh"; }

    testing_support::ModelHubEnvironment environment;
};

TEST_F(ParaformerModelsHub, DownloadsBothPrecisionsOnceThenUsesTheCache) {
    testing_support::LogRecorder log;
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16);
    EXPECT_EQ(manager->transcribe(testing_support::frameCodeScript(8, {{4, 1}})), "好");
    EXPECT_EQ(environment.downloads(kRepo, "ParaformerEncoder.mlmodelc/model.onnx"), 1U);
    EXPECT_EQ(environment.downloads(kRepo, "ParaformerEncoder_int8.mlmodelc/model.onnx"), 1U);
    EXPECT_EQ(environment.downloads(kRepo, "vocab.json"), 1U);

    environment.hub().clearSeen();
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8), folder());
    EXPECT_THAT(log.messages("ParaformerModels"),
                Contains("Paraformer models already present at: " + folder().string()));
    EXPECT_TRUE(environment.hub().seen().empty());

    testing_support::writeFile(folder() / "stale.bin", "x");
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16, true), folder());
    EXPECT_FALSE(std::filesystem::exists(folder() / "stale.bin"));
    EXPECT_EQ(environment.downloads(kRepo, "ParaformerDecoder.mlmodelc/model.onnx"), 1U);
    EXPECT_THAT(log.messages("ParaformerModels"),
                Contains("Downloading Paraformer models from HuggingFace..."));
    EXPECT_THAT(log.messages("ParaformerModels"), Contains("Successfully downloaded Paraformer models"));
}

TEST_F(ParaformerModelsHub, AMissingVocabularyIsFetchedAgainOnLoad) {
    std::filesystem::create_directories(folder().parent_path());
    copyOfTinySet(folder());
    std::filesystem::remove(folder() / "vocab.json");
    const auto models = ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16);
    EXPECT_EQ(models.vocabulary.size(), 12U);
    EXPECT_EQ(environment.downloads(kRepo, "vocab.json"), 1U);
}

} // namespace
} // namespace corvenna
