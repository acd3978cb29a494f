// The CTC model set downloaded from and loaded through a model hub on 127.0.0.1 that serves the tiny set.
#include "engine/asr/batch/asr_models_error.h"
#include "engine/asr/vocabulary/ctc_models.h"
#include "engine/models/model_hub.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::LogRecorder;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* kRepo = "Harrowmere/parakeet-ctc-spotter-110m-coreml";
const std::vector<std::string> kFiles{"MelSpectrogram.mlmodelc/model.onnx",
                                      "AudioEncoder.mlmodelc/model.onnx", "vocab.json", "tokenizer.json"};

std::filesystem::path tinySet() {
    return testing_support::onnxTestModel("ctc_spotter") / "standard";
}

class CtcModelsHubTest : public ::testing::Test, protected testing_support::ModelHubTestEnvironment {
protected:
    CtcModelsHubTest() {
        for (const auto& file : kFiles)
            hub.addFile(kRepo, file, {readFile(tinySet() / file)});
        startHub();
    }
    ~CtcModelsHubTest() override { ModelHub::setOfflineMode(false); }

    std::size_t downloads(const std::string& file) {
        return hub.seen(std::string("/") + kRepo + "/resolve/main/" + file).size();
    }

    const std::filesystem::path folder =
        temp / "data" / "Corvenna" / "Models" / "parakeet-ctc-spotter-110m-coreml";
};

TEST_F(CtcModelsHubTest, DownloadsOnceIntoTheDefaultFolderThenLoads) {
    const LogRecorder log;
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), folder);
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m), folder);
    for (const auto& file : kFiles) {
        EXPECT_EQ(downloads(file), 1u) << file;
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
    }
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_TRUE(log.contains("CtcModels",
                             "Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + folder.string()));
    EXPECT_TRUE(log.contains("CtcModels", "Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));

    hub.clearSeen();
    EXPECT_EQ(CtcModels::download(folder, CtcModelVariant::ctc110m), folder);
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_TRUE(log.contains("CtcModels", "CTC models already present at: " + folder.string()));

    const auto models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_TRUE(models.melSpectrogram);
    EXPECT_TRUE(models.encoder);
    EXPECT_EQ(models.vocabulary.size(), 64u);
    EXPECT_EQ(models.vocabulary.at(0), "\u2581");
    EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.configuration.computeUnits, platform::neural::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(models.configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(log.contains("CtcModels",
                             "Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));
    EXPECT_TRUE(log.contains("CtcModels", "Loaded CTC vocabulary with 64 tokens from " +
                                              (folder / "vocab.json").string()));
}

TEST_F(CtcModelsHubTest, ForceRemovesTheFolderAndFetchesAgain) {
    CtcModels::download(std::nullopt, CtcModelVariant::ctc110m);
    writeFile(folder / "stale.bin", "x");
    hub.clearSeen();
    CtcModels::download(folder, CtcModelVariant::ctc110m, true);
    EXPECT_FALSE(std::filesystem::exists(folder / "stale.bin"));
    EXPECT_EQ(downloads("AudioEncoder.mlmodelc/model.onnx"), 1u);
}

TEST_F(CtcModelsHubTest, ATruncatedModelIsFetchedOnceMore) {
    CtcModels::download(std::nullopt, CtcModelVariant::ctc110m);
    const auto encoder = folder / "AudioEncoder.mlmodelc" / "model.onnx";
    const std::string complete = readFile(encoder);
    writeFile(encoder, complete.substr(0, complete.size() / 2));
    hub.clearSeen();
    const auto models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc110m);
    EXPECT_TRUE(models.encoder);
    EXPECT_EQ(readFile(encoder), complete);
    EXPECT_EQ(downloads("AudioEncoder.mlmodelc/model.onnx"), 1u);
}

TEST_F(CtcModelsHubTest, OfflineModeFetchesNothing) {
    ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m));
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "vocab.json"));
}

TEST_F(CtcModelsHubTest, AFolderWithoutVocabularyIsIncompleteAndFailsToLoad) {
    CtcModels::download(std::nullopt, CtcModelVariant::ctc110m);
    std::filesystem::remove(folder / "vocab.json");
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    EXPECT_EQ(testing_support::failureMessage([&] { CtcModels::load(folder, CtcModelVariant::ctc110m); }),
              "ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());
}

TEST(CtcModels, LoadDirectNamesTheMissingBundle) {
    TempDir dir;
    const LogRecorder log;
    EXPECT_EQ(
        testing_support::failureMessage([&] { CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc06b); }),
        "ASR model 'MelSpectrogram' not found at: " + (dir / "MelSpectrogram.mlmodelc").string());
    std::filesystem::copy(tinySet() / "MelSpectrogram.mlmodelc", dir / "MelSpectrogram.mlmodelc");
    EXPECT_EQ(
        testing_support::failureMessage([&] { CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc06b); }),
        "ASR model 'AudioEncoder' not found at: " + (dir / "AudioEncoder.mlmodelc").string());
    EXPECT_TRUE(log.contains("CtcModels", "Loaded MelSpectrogram directly from: " +
                                              (dir / "MelSpectrogram.mlmodelc").string()));
    std::filesystem::copy(tinySet() / "AudioEncoder.mlmodelc", dir / "AudioEncoder.mlmodelc");
    EXPECT_EQ(
        testing_support::failureMessage([&] { CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc06b); }),
        "ASR model 'vocab.json' not found at: " + (dir / "vocab.json").string());
    writeFile(dir / "vocab.json", R"({"0": 1})");
    EXPECT_EQ(
        testing_support::failureMessage([&] { CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc06b); }),
        "Failed to load ASR models: The CTC vocabulary " + (dir / "vocab.json").string() +
            " holds no token pieces");
    writeFile(dir / "vocab.json", R"({"0": "\u2581a", "1": "b"})");
    const auto models = CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc06b);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(models.vocabulary.size(), 2u);
    EXPECT_TRUE(log.contains("CtcModels", "CTC models loaded with computeUnits: cpuAndNeuralEngine"));
    EXPECT_TRUE(log.contains("CtcModels", "Successfully loaded CTC models directly (2 vocab tokens)"));
}

TEST(CtcModels, LoadDirectFailsForABundleThatLoadsNeitherWayAndHoldsNoModel) {
    TempDir dir;
    std::filesystem::create_directories(dir / "MelSpectrogram.mlmodelc");
    writeFile(dir / "MelSpectrogram.mlmodelc" / "model.onnx", "not a model");
    const LogRecorder log;
    EXPECT_ANY_THROW(CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc110m));
    EXPECT_TRUE(log.contains("CtcModels", "Direct load failed, attempting compilation..."));
}

TEST(CtcModels, VocabularyKeysAndShapes) {
    TempDir dir;
    struct Case {
        std::string_view json;
        CtcVocabulary expected;
    };
    const Case cases[] = {
        {R"({"0": "a", "x": "b"})", {{0, "a"}}},
        {R"({"0": "a", "1": 2})", {}},
        {R"(["a"])", {}},
        {R"({"+5": "plus", "5": "plain", "-1": "minus", "07": "seven", " 8": "spaced"})",
         {{5, "plain"}, {-1, "minus"}, {7, "seven"}}},
    };
    for (const Case& c : cases) {
        writeFile(dir / "vocab.json", c.json);
        EXPECT_EQ(CtcModels::loadVocabulary(dir.path()), c.expected) << c.json;
    }
    writeFile(dir / "vocab.json", "{");
    EXPECT_TRUE(testing_support::failureMessage([&] {
                    CtcModels::loadVocabulary(dir.path());
                }).starts_with("The data is not valid JSON"));
}

TEST(CtcModelVariant, NamesAndRepositories) {
    EXPECT_EQ(platform::fromString<CtcModelVariant>("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_EQ(platform::fromString<CtcModelVariant>("CTC06B"), std::nullopt);
    EXPECT_EQ(platform::toString(CtcModelVariant::ctc110m), "ctc110m");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(repo(CtcModelVariant::ctc110m), Repo::parakeetCtc110m);
    EXPECT_EQ(repo(CtcModelVariant::ctc06b), Repo::parakeetCtc06b);
}

} // namespace
} // namespace corvenna
