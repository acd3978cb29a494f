#include "engine/asr/batch/asr_models.h"
#include "engine/asr/batch/asr_models_error.h"
#include "engine/models/model_names.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using testing_support::failureMessage;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(AsrModels, FileNamesByVersionAndPrecision) {
    struct Case {
        AsrModelVersion version;
        ParakeetEncoderPrecision precision;
        const char* encoder;
        const char* decoder;
        const char* joint;
        const char* vocabulary;
    };
    const Case cases[] = {
        {AsrModelVersion::v2, ParakeetEncoderPrecision::int4, "Encoder.mlmodelc", "Decoder.mlmodelc",
         "JointDecision.mlmodelc", "parakeet_vocab.json"},
        {AsrModelVersion::v3, ParakeetEncoderPrecision::int8, "Encoder.mlmodelc", "Decoder.mlmodelc",
         "JointDecisionv3.mlmodelc", "parakeet_vocab.json"},
        {AsrModelVersion::v3, ParakeetEncoderPrecision::int8V2, "Encoder_v2.mlmodelc", "Decoder.mlmodelc",
         "JointDecisionv3.mlmodelc", "parakeet_vocab.json"},
        {AsrModelVersion::v3, ParakeetEncoderPrecision::int4, "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
         "JointDecisionv3.mlmodelc", "parakeet_vocab.json"},
        {AsrModelVersion::tessaly, ParakeetEncoderPrecision::int4, "Encoder.mlmodelc", "Decoder.mlmodelc",
         "JointDecisionv3.mlmodelc", "parakeet_vocab.json"},
        {AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8, "Encoder.mlmodelc", "Decoder.mlmodelc",
         "JointDecision.mlmodelc", "parakeet_vocab.json"},
        {AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8, "Encoder.mlmodelc", "Decoderv2.mlmodelc",
         "Jointerv2.mlmodelc", "vocab.json"},
    };
    for (const auto& c : cases) {
        const auto names = AsrModels::getModelFileNames(c.version, c.precision);
        EXPECT_EQ(names.encoder, c.encoder);
        EXPECT_EQ(names.decoder, c.decoder);
        EXPECT_EQ(names.joint, c.joint);
        EXPECT_EQ(names.vocabulary, c.vocabulary);
    }
}

TEST(AsrModels, RequiredSets) {
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::v3, ParakeetEncoderPrecision::int4),
              (ModelNameSet{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
                            "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8),
              (ModelNameSet{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::quorin2, ParakeetEncoderPrecision::int4),
              (ModelNameSet{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                            "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8),
              (ModelNameSet{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc",
                            "Jointerv2.mlmodelc"}));
    EXPECT_EQ(AsrModels::requiredModelNames(), ModelNames::ASR::requiredModels());
}

TEST(AsrModels, RepositoryFolderBesideAnyFolder) {
    EXPECT_EQ(AsrModels::repoPath("/root/Models/anything", AsrModelVersion::v2),
              "/root/Models/parakeet-tdt-gen2");
    EXPECT_EQ(AsrModels::repoPath("/root/Models/parakeet-tdt-gen3", AsrModelVersion::v3),
              "/root/Models/parakeet-tdt-gen3");
    const testing_support::ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::tdtJa), "/data/Corvenna/Models/parakeet-ja");
}

TEST(AsrModels, Configurations) {
    const auto defaults = AsrModels::defaultConfiguration();
    EXPECT_EQ(defaults.computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(defaults.allowLowPrecisionAccumulationOnGPU);
    {
        const testing_support::ScopedEnv ci("CI", "");
        EXPECT_EQ(AsrModels::optimizedConfiguration(false).computeUnits, ComputeUnits::cpuOnly);
        EXPECT_FALSE(AsrModels::optimizedConfiguration(false).allowLowPrecisionAccumulationOnGPU);
    }
    const testing_support::ScopedEnv noCi("CI", nullptr);
    EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
    EXPECT_EQ(computeUnitsName(ComputeUnits::cpuOnly), "cpuOnly");
    EXPECT_EQ(computeUnitsName(static_cast<ComputeUnits>(9)), "unknown(9)");
}

TEST(AsrModels, PlatformCheckOfTheCompressedEncoders) {
    for (const auto version : kAllAsrModelVersions)
        EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version));
    EXPECT_EQ(
        failureMessage([] { AsrModels::checkPlatformSupport(AsrModelVersion::vondrel, false); }),
        "Failed to load ASR models: Parakeet Vondrel requires iOS 18 / macOS 15 (its compressed encoder uses "
        "iOS 18 Core ML ops). Use AsrModelVersion.tessaly on iOS 17 / macOS 14.");
    EXPECT_EQ(
        failureMessage([] { AsrModels::checkPlatformSupport(AsrModelVersion::quorin2, false); }),
        "Failed to load ASR models: Quorin-2 requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 "
        "Core ML ops). Use AsrModelVersion.tessaly on iOS 17 / macOS 14.");
    EXPECT_NO_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::tessaly, false));
}

TEST(AsrModels, VocabularyFiles) {
    struct Case {
        const char* content;
        TokenVocabulary vocabulary;
        const char* error;
    };
    const Case cases[] = {
        {"[]", {}, nullptr},
        {"{}", {}, nullptr},
        {R"(["a", "b"])", {{0, "a"}, {1, "b"}}, nullptr},
        {R"({"0": "a", "1": "b", "x": "c", "": "d"})", {{0, "a"}, {1, "b"}}, nullptr},
        {R"({"-1": "m", "+3": "p", "3.0": "q", " 3": "r", "3 ": "s"})", {{-1, "m"}, {3, "p"}}, nullptr},
        {R"({"7": "seven", "+7": "plus"})", {{7, "seven"}}, nullptr}, // the later key wins
        {R"(["a", 5])", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"({"1": ["a"]})", {}, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"5", {}, "Failed to load ASR models: Vocabulary parsing failed"},
        {"[broken", {}, "Failed to load ASR models: Vocabulary parsing failed"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        writeFile(temp / "parakeet_vocab.json", c.content);
        const testing_support::LogRecorder log;
        if (c.error) {
            EXPECT_EQ(failureMessage([&] { AsrModels::parseVocabulary(temp / "parakeet_vocab.json"); }),
                      c.error)
                << c.content;
        } else {
            EXPECT_EQ(AsrModels::parseVocabulary(temp / "parakeet_vocab.json"), c.vocabulary) << c.content;
            EXPECT_TRUE(log.contains("AsrModels", "Loaded vocabulary with " +
                                                      std::to_string(c.vocabulary.size()) + " tokens from " +
                                                      (temp / "parakeet_vocab.json").string()));
        }
    }
    TempDir temp;
    writeFile(temp / "parakeet_vocab.json", "5");
    const testing_support::LogRecorder log;
    EXPECT_THROW(AsrModels::parseVocabulary(temp / "parakeet_vocab.json"), AsrModelsError);
    EXPECT_EQ(log.startingWith("AsrModels", "Failed to load or parse vocabulary file at " +
                                                (temp / "parakeet_vocab.json").string() + ": ")
                  .size(),
              1u);
}

TEST(AsrModels, MissingVocabularyNamesTheFile) {
    TempDir temp;
    const testing_support::LogRecorder log;
    const auto file = temp / "parakeet_vocab.json";
    EXPECT_EQ(failureMessage([&] { AsrModels::parseVocabulary(file); }),
              "ASR model 'parakeet_vocab.json' not found at: " + file.string());
    EXPECT_TRUE(
        log.contains("AsrModels", "Vocabulary file not found at " + file.string() +
                                      ". Please ensure the vocab file is downloaded with the models."));
}

TEST(AsrModels, LoadLocalReadsTheFolderItself) {
    for (const auto& [set, version] :
         {std::pair{"v3", AsrModelVersion::v3}, std::pair{"v2", AsrModelVersion::v2},
          std::pair{"tdtCtc110m", AsrModelVersion::tdtCtc110m}, std::pair{"tdtJa", AsrModelVersion::tdtJa}}) {
        const auto models = AsrModels::loadLocal(testing_support::tinyParakeetFolder(set), version,
                                                 testing_support::tinyParakeetConfiguration());
        EXPECT_EQ(models.version, version);
        EXPECT_EQ(models.encoder != nullptr, version != AsrModelVersion::tdtCtc110m) << set;
        EXPECT_EQ(models.usesSplitFrontend(), version != AsrModelVersion::tdtCtc110m);
        EXPECT_TRUE(models.preprocessor && models.decoder && models.joint);
        EXPECT_FALSE(models.ctcHead);
        EXPECT_GE(static_cast<std::int64_t>(models.vocabulary.size()), blankId(version));
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, ComputeUnits::cpuOnly);
        EXPECT_EQ(models.decoder->configuration().threadCount, 1);
    }
}

TEST(AsrModels, LoadLocalRefusesAGapBeforeTheBlankAndMissingFiles) {
    TempDir temp;
    std::filesystem::copy(testing_support::tinyParakeetFolder("v2"), temp / "set",
                          std::filesystem::copy_options::recursive);
    std::string pieces = "{";
    for (int id = 0; id < 1024; ++id) {
        if (id != 5)
            pieces += (id == 0 ? "\"" : ",\"") + std::to_string(id) + "\":\"p" + std::to_string(id) + "\"";
    }
    writeFile(temp / "set" / "parakeet_vocab.json", pieces + "}");
    EXPECT_EQ(failureMessage([&] { AsrModels::loadLocal(temp / "set", AsrModelVersion::v2); }),
              "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");

    std::filesystem::copy_file(testing_support::tinyParakeetFolder("v2") / "parakeet_vocab.json",
                               temp / "set" / "parakeet_vocab.json",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove_all(temp / "set" / "Decoder.mlmodelc");
    EXPECT_EQ(failureMessage([&] { AsrModels::loadLocal(temp / "set", AsrModelVersion::v2); }),
              "ASR model 'Decoder.mlmodelc' not found at: " + (temp / "set" / "Decoder.mlmodelc").string());
}

TEST(AsrModels, LoadLocalFailsOnABrokenCtcHeadWhateverTheVersion) {
    TempDir temp;
    std::filesystem::copy(testing_support::tinyParakeetFolder("v3"), temp / "set",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(temp / "set" / "CtcHead.mlmodelc");
    writeFile(temp / "set" / "CtcHead.mlmodelc" / "model.onnx", "not a model");
    EXPECT_THROW(
        AsrModels::loadLocal(temp / "set", AsrModelVersion::v3, testing_support::tinyParakeetConfiguration()),
        platform::neural::ModelLoadError);
}

TEST(AsrModels, PresenceChecksOpenNothing) {
    TempDir temp;
    const auto root = temp / "Models";
    const auto folder = root / "parakeet-tdt-gen3";
    for (const auto& name : AsrModels::getRequiredModels(AsrModelVersion::v3, ParakeetEncoderPrecision::int8))
        std::filesystem::create_directories(folder / name);
    EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3));
    writeFile(folder / "parakeet_vocab.json", "[]");
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3));
    EXPECT_TRUE(
        AsrModels::modelsExist(root / "elsewhere", AsrModelVersion::v3)); // the repository folder beside it
    EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    EXPECT_TRUE(AsrModels::modelsExist(folder));                      // names the v3 repository
    EXPECT_TRUE(AsrModels::modelsExist(root / "unknown"));            // no key: v3
    EXPECT_FALSE(AsrModels::modelsExist(root / "parakeet-tdt-gen2")); // v2, absent
    EXPECT_FALSE(AsrModels::modelsExist(root / "PARAKEET-JA"));       // tdtJa, absent
}

} // namespace
} // namespace corvenna
