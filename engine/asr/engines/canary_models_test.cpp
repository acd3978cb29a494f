#include "engine/asr/engines/canary_config.h"
#include "engine/asr/engines/canary_manager.h"
#include "engine/asr/engines/canary_models.h"
#include "engine/models/model_hub.h"
#include "testing/canary_script.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using ::testing::Contains;

constexpr const char* kRepo = "Harrowmere/canary-1b-gen2-coreml";

std::filesystem::path copyOfTinySet(const std::filesystem::path& to) {
    std::filesystem::copy(testing_support::onnxTestModel("canary-1b-gen2"), to,
                          std::filesystem::copy_options::recursive);
    return to;
}

std::string transcribeHello(const CanaryModels& models) {
    CanaryManager manager(models, std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                            CanaryConfig::promptEnTranscribePnc.end()));
    return manager.transcribe(testing_support::canaryScript(32000, {{2, 25}}));
}

TEST(CanaryModels, PrecisionsHaveTheirRawValuesInOrder) {
    EXPECT_EQ(platform::fromString<CanaryPrecision>("int8"), CanaryPrecision::int8);
    EXPECT_EQ(platform::fromString<CanaryPrecision>("INT8"), std::nullopt);
    EXPECT_EQ(platform::fromString<CanaryPrecision>("fp32"), std::nullopt);
    std::vector<std::string_view> all;
    for (const auto& [precision, name] : platform::EnumNames<CanaryPrecision>::names)
        all.push_back(name);
    EXPECT_EQ(all, (std::vector<std::string_view>{"int4", "fp16", "int8"}));
}

TEST(CanaryModels, ModelsExistOnlyWithEveryFileOfThePrecision) {
    testing_support::TempDir temp;
    const auto folder = copyOfTinySet(temp / "set");
    std::filesystem::rename(folder / "Encoder.mlmodelc", temp / "Encoder.mlmodelc");
    std::filesystem::rename(folder / "Decoder.mlmodelc", temp / "Decoder.mlmodelc");
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    std::filesystem::rename(temp / "Encoder.mlmodelc", folder / "Encoder.mlmodelc");
    std::filesystem::rename(temp / "Decoder.mlmodelc", folder / "Decoder.mlmodelc");
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    std::filesystem::remove(folder / "vocab.json");
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
}

TEST(CanaryModels, EachPrecisionRunsItsModelsWhereItShould) {
    struct Case {
        CanaryPrecision precision;
        ComputeUnits encoderAndDecoder;
    };
    testing_support::LogRecorder log;
    for (const auto& c : std::vector<Case>{{CanaryPrecision::int4, ComputeUnits::cpuAndNeuralEngine},
                                           {CanaryPrecision::fp16, ComputeUnits::cpuAndNeuralEngine},
                                           {CanaryPrecision::int8, ComputeUnits::cpuOnly}}) {
        const auto models = CanaryModels::load(testing_support::onnxTestModel("canary-1b-gen2"), c.precision);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, ComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, c.encoderAndDecoder);
        EXPECT_EQ(models.decoder->configuration().computeUnits, c.encoderAndDecoder);
        EXPECT_EQ(models.projection->configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(transcribeHello(models), "hello");
        const std::string name(platform::toString(c.precision));
        EXPECT_THAT(log.messages("CanaryModels"), Contains("Loaded Canary (encoder/decoder: " + name + ")"));
    }
}

TEST(CanaryModels, APackageIsCompiledAtEveryLoadAndAMissingModelIsNamed) {
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache("XDG_CACHE_HOME", (temp / "cache").c_str());
    const auto folder = copyOfTinySet(temp / "set");
    std::filesystem::rename(folder / "DecoderInt8.mlmodelc", folder / "DecoderInt8.mlpackage");
    for (int load = 0; load < 2; ++load) {
        EXPECT_EQ(transcribeHello(CanaryModels::load(folder, CanaryPrecision::int8)), "hello");
        EXPECT_FALSE(std::filesystem::exists(folder / "DecoderInt8.mlmodelc"));
    }
    std::filesystem::remove_all(folder / "DecoderInt8.mlpackage");
    EXPECT_EQ(testing_support::failureMessage([&] { CanaryModels::load(folder, CanaryPrecision::int8); }),
              "ASR processing failed: Canary model not found: DecoderInt8");
    std::filesystem::remove_all(folder / "Preprocessor.mlmodelc");
    EXPECT_EQ(testing_support::failureMessage([&] { CanaryModels::load(folder, CanaryPrecision::int4); }),
              "ASR processing failed: Canary model not found: Preprocessor");
}

TEST(CanaryModels, AVocabularyThatIsNotAnObjectOfPiecesIsRefusedByTheTokenizer) {
    testing_support::TempDir temp;
    const auto folder = copyOfTinySet(temp / "set");
    testing_support::writeFile(folder / "vocab.json", R"(["a", "b"])");
    EXPECT_THAT(testing_support::failureMessage([&] { CanaryModels::load(folder, CanaryPrecision::int4); }),
                ::testing::HasSubstr("must hold one JSON object from token ids to pieces"));
    std::filesystem::remove(folder / "vocab.json");
    EXPECT_THAT(testing_support::failureMessage([&] { CanaryModels::load(folder, CanaryPrecision::int4); }),
                ::testing::HasSubstr("vocab.json"));
}

class CanaryModelsHub : public ::testing::Test {
protected:
    CanaryModelsHub() {
        environment.serveFolder(kRepo, testing_support::onnxTestModel("canary-1b-gen2"));
        environment.start();
    }
    ~CanaryModelsHub() override { ModelHub::setOfflineMode(false); }
    std::filesystem::path folder() const { return environment.modelsRoot() / "canary-1b-gen2"; }

    testing_support::ModelHubEnvironment environment;
};

TEST_F(CanaryModelsHub, DownloadsOnlyThePrecisionsFilesOnceThenUsesTheCache) {
    testing_support::LogRecorder log;
    const auto manager = CanaryManager::load(CanaryPrecision::int4);
    EXPECT_EQ(manager->prompt(), (std::vector<std::int32_t>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));
    EXPECT_EQ(manager->transcribe(testing_support::canaryScript(32000, {{2, 26}})), "world");
    EXPECT_EQ(CanaryModels::modelFolder(), folder());
    for (const std::string file :
         {"EncoderInt4.mlmodelc/model.onnx", "DecoderInt4.mlmodelc/model.onnx",
          "Preprocessor.mlmodelc/model.onnx", "Projection.mlmodelc/model.onnx", "vocab.json"})
        EXPECT_EQ(environment.downloads(kRepo, file), 1U) << file;
    for (const std::string file : {"Encoder.mlmodelc/model.onnx", "DecoderInt8.mlmodelc/model.onnx"})
        EXPECT_EQ(environment.downloads(kRepo, file), 0U) << file;
    EXPECT_THAT(log.messages("CanaryModels"),
                Contains("Downloading Canary models (int4) from HuggingFace..."));
    EXPECT_THAT(log.messages("CanaryModels"), Contains("Successfully downloaded Canary models"));

    environment.hub().clearSeen();
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4), folder());
    EXPECT_TRUE(environment.hub().seen().empty());
    EXPECT_THAT(log.messages("CanaryModels"),
                Contains("Canary models already present at: " + folder().string()));

    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8), folder());
    EXPECT_EQ(environment.downloads(kRepo, "DecoderInt8.mlmodelc/model.onnx"), 1U);
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));
}

TEST_F(CanaryModelsHub, AForcedDownloadFetchesACompleteFolderAgain) {
    CanaryModels::download(CanaryPrecision::fp16);
    testing_support::writeFile(folder() / "stale.bin", "x");
    environment.hub().clearSeen();
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16, true), folder());
    EXPECT_FALSE(std::filesystem::exists(folder() / "stale.bin"));
    EXPECT_EQ(environment.downloads(kRepo, "Encoder.mlmodelc/model.onnx"), 1U);
    EXPECT_EQ(environment.downloads(kRepo, "Decoder.mlmodelc/model.onnx"), 1U);
}

TEST_F(CanaryModelsHub, ATruncatedModelIsFetchedAgainOnceAndOfflineModeKeepsIt) {
    CanaryModels::download(CanaryPrecision::int8);
    const auto decoder = folder() / "DecoderInt8.mlmodelc" / "model.onnx";
    const std::string complete = testing_support::readFile(decoder);
    testing_support::writeFile(decoder, complete.substr(0, complete.size() / 2));

    ModelHub::setOfflineMode(true);
    environment.hub().clearSeen();
    EXPECT_ANY_THROW(CanaryModels::downloadAndLoad(CanaryPrecision::int8));
    EXPECT_TRUE(environment.hub().seen().empty());
    EXPECT_EQ(testing_support::readFile(decoder).size(), complete.size() / 2);

    ModelHub::setOfflineMode(false);
    const auto models = CanaryModels::downloadAndLoad(CanaryPrecision::int8);
    EXPECT_EQ(testing_support::readFile(decoder), complete);
    EXPECT_EQ(environment.downloads(kRepo, "DecoderInt8.mlmodelc/model.onnx"), 1U);
    EXPECT_EQ(transcribeHello(models), "hello");
}

} // namespace
} // namespace corvenna
