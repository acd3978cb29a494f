// Model sets downloaded from and loaded through a model hub on 127.0.0.1 that serves the tiny sets.
#include "engine/asr/batch/asr_models.h"
#include "engine/asr/batch/parakeet_language_models.h"
#include "engine/models/model_hub.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;
using testing_support::FakeModelHub;
using testing_support::LogRecorder;
using testing_support::readFile;
using testing_support::writeFile;

constexpr const char* kV3Repo = "Harrowmere/parakeet-tdt-gen3-coreml";
constexpr const char* kJaRepo = "Harrowmere/parakeet-tdt-japanese-coreml";
const std::vector<std::string> kV3Files{"Preprocessor.mlmodelc/model.onnx", "Encoder.mlmodelc/model.onnx",
                                        "Decoder.mlmodelc/model.onnx", "JointDecisionv3.mlmodelc/model.onnx",
                                        "parakeet_vocab.json"};
const std::vector<std::string> kJaFiles{"Preprocessor.mlmodelc/model.onnx", "Encoder.mlmodelc/model.onnx",
                                        "Decoderv2.mlmodelc/model.onnx", "Jointerv2.mlmodelc/model.onnx",
                                        "vocab.json"};

class AsrModelsHubTest : public ::testing::Test, protected testing_support::ModelHubTestEnvironment {
protected:
    AsrModelsHubTest() {
        serve(kV3Repo, "v3", kV3Files);
        serve(kJaRepo, "tdtJa", kJaFiles);
        startHub();
    }
    ~AsrModelsHubTest() override { ModelHub::setOfflineMode(false); }

    void serve(const std::string& repo, const std::string& set, const std::vector<std::string>& files,
               const std::string& skip = "") {
        for (const auto& file : files) {
            if (file != skip)
                hub.addFile(repo, file, {readFile(testing_support::tinyParakeetFolder(set) / file)});
        }
    }
    std::size_t downloads(const std::string& repo, const std::string& file) {
        return hub.seen(std::string("/") + repo + "/resolve/main/" + file).size();
    }
    static platform::neural::ModelConfiguration cpuOnly() {
        return testing_support::tinyParakeetConfiguration();
    }

    const std::filesystem::path root = temp / "Models";
    const std::filesystem::path v3Folder = root / "parakeet-tdt-gen3";
};

TEST_F(AsrModelsHubTest, DownloadsOnceThenLoads) {
    const LogRecorder log;
    EXPECT_EQ(AsrModels::download(v3Folder), v3Folder);
    for (const auto& file : kV3Files) {
        EXPECT_EQ(downloads(kV3Repo, file), 1u) << file;
        EXPECT_TRUE(std::filesystem::exists(v3Folder / file)) << file;
    }
    EXPECT_TRUE(log.contains("AsrModels", "Downloading ASR models to: " + v3Folder.string()));
    EXPECT_TRUE(log.contains("AsrModels", "Successfully downloaded ASR models"));
    EXPECT_TRUE(AsrModels::modelsExist(v3Folder, AsrModelVersion::v3));

    hub.clearSeen();
    int progressCalls = 0;
    EXPECT_EQ(AsrModels::download(v3Folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                  [&](const DownloadProgress&) { ++progressCalls; }),
              v3Folder);
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(log.contains("AsrModels", "ASR models already present at: " + v3Folder.string()));

    const auto models = AsrModels::load(v3Folder, cpuOnly());
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_EQ(models.version, AsrModelVersion::v3);
    EXPECT_EQ(models.vocabulary.size(), 8192u);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, ComputeUnits::cpuOnly);
    EXPECT_EQ(models.configuration.threadCount, 1);
    EXPECT_TRUE(log.contains("AsrModels", "Loading ASR models from: " + v3Folder.string()));
    EXPECT_TRUE(log.contains("AsrModels", "Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
    EXPECT_TRUE(log.contains("AsrModels", "Loaded JointDecisionv3.mlmodelc"));
    EXPECT_TRUE(log.contains("AsrModels", "Successfully loaded all ASR models with optimized compute units"));

    const auto withEncoderUnits = AsrModels::load(v3Folder, cpuOnly(), AsrModelVersion::v3,
                                                  ParakeetEncoderPrecision::int8, ComputeUnits::cpuAndGPU);
    EXPECT_EQ(withEncoderUnits.encoder->configuration().computeUnits, ComputeUnits::cpuAndGPU);
}

TEST_F(AsrModelsHubTest, ForceStartsFromAnEmptyFolder) {
    AsrModels::download(v3Folder);
    writeFile(v3Folder / "stale.bin", "x");
    hub.clearSeen();
    AsrModels::download(v3Folder, true);
    EXPECT_FALSE(std::filesystem::exists(v3Folder / "stale.bin"));
    EXPECT_EQ(downloads(kV3Repo, "Decoder.mlmodelc/model.onnx"), 1u);
}

TEST_F(AsrModelsHubTest, AVocabularyTheListingLacksIsFetchedDirectly) {
    hub.setListing(
        kV3Repo, "",
        R"([{"type":"directory","path":"Preprocessor.mlmodelc"},{"type":"directory","path":"Encoder.mlmodelc"},)"
        R"({"type":"directory","path":"Decoder.mlmodelc"},{"type":"directory","path":"JointDecisionv3.mlmodelc"}])");
    const LogRecorder log;
    AsrModels::download(v3Folder);
    EXPECT_TRUE(log.contains(
        "AsrModels", "Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
    const auto size = readFile(v3Folder / "parakeet_vocab.json").size();
    EXPECT_EQ(size, readFile(testing_support::tinyParakeetFolder("v3") / "parakeet_vocab.json").size());
    EXPECT_TRUE(log.contains("AsrModels", "Downloaded vocabulary parakeet_vocab.json (" +
                                              std::to_string(size / 1024) + " KB)"));
    EXPECT_EQ(testing_support::fileMode(v3Folder / "parakeet_vocab.json"), 0600u);
}

TEST_F(AsrModelsHubTest, ATruncatedModelIsPurgedAndFetchedOnceMore) {
    AsrModels::download(v3Folder);
    const auto decoder = v3Folder / "Decoder.mlmodelc" / "model.onnx";
    const std::string complete = readFile(decoder);
    writeFile(decoder, complete.substr(0, complete.size() / 2));
    hub.clearSeen();
    const LogRecorder log;
    const auto models = AsrModels::load(v3Folder, cpuOnly());
    EXPECT_TRUE(models.decoder);
    EXPECT_EQ(readFile(decoder), complete);
    EXPECT_EQ(downloads(kV3Repo, "Decoder.mlmodelc/model.onnx"), 1u);
    EXPECT_FALSE(log.startingWith("DownloadUtils", "First load failed: ").empty());
}

TEST_F(AsrModelsHubTest, OfflineModeKeepsTheCache) {
    AsrModels::download(v3Folder);
    const auto decoder = v3Folder / "Decoder.mlmodelc" / "model.onnx";
    writeFile(decoder, "truncated");
    ModelHub::setOfflineMode(true);
    hub.clearSeen();
    const LogRecorder log;
    EXPECT_ANY_THROW(AsrModels::load(v3Folder, cpuOnly()));
    EXPECT_EQ(readFile(decoder), "truncated");
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_FALSE(
        log.startingWith("DownloadUtils", "Offline mode: load failed and re-download blocked. ").empty());
}

TEST_F(AsrModelsHubTest, TheFusedSetLoadsWithoutACtcHead) {
    const char* repo = "Harrowmere/parakeet-tdt-ctc-110m-coreml";
    for (const std::string file : {"Preprocessor.mlmodelc/model.onnx", "Decoder.mlmodelc/model.onnx",
                                   "JointDecision.mlmodelc/model.onnx", "parakeet_vocab.json"})
        hub.addFile(repo, file, {readFile(testing_support::tinyParakeetFolder("tdtCtc110m") / file)});
    const LogRecorder log;
    const auto models =
        AsrModels::downloadAndLoad(root / "parakeet-tdt-ctc-110m", cpuOnly(), AsrModelVersion::tdtCtc110m);
    EXPECT_FALSE(models.encoder);
    EXPECT_FALSE(models.ctcHead);
    EXPECT_FALSE(log.startingWith("AsrModels", "CTC head model not available: ").empty());
}

TEST_F(AsrModelsHubTest, ValidationOfTheCachedSet) {
    const auto cache = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    const LogRecorder log;
    EXPECT_FALSE(AsrModels::isModelValid());
    EXPECT_TRUE(log.contains("AsrModels", "Model validation failed: model files not found"));
    AsrModels::download(cache);
    EXPECT_TRUE(AsrModels::isModelValid());
    writeFile(cache / "Decoder.mlmodelc" / "model.onnx", "broken");
    EXPECT_FALSE(AsrModels::isModelValid());
    EXPECT_EQ(log.startingWith("AsrModels", "Model validation failed: Decoder - ").size(), 1u);
    // loadFromCache and loadWithAutoRecovery read the same folder (and repair it).
    EXPECT_TRUE(AsrModels::loadFromCache(cpuOnly()).decoder);
    EXPECT_TRUE(AsrModels::loadWithAutoRecovery(std::nullopt, cpuOnly()).joint);
}

// A per-language set described by a type: the tiny Japanese set.
struct TinyJapanese {
    static constexpr std::int64_t blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Parakeet Japanese";
    static constexpr std::string_view loggerCategory = "ParakeetJa";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFile = "vocab.json";
    static constexpr std::optional<std::string_view> jointFile = "Jointerv2.mlmodelc";
    static constexpr bool hasEncoderPrecisionVariants = false;
    static constexpr std::optional<std::string_view> fp32EncoderFile = std::nullopt;
};

struct TwoPrecisions : TinyJapanese {
    static constexpr bool hasEncoderPrecisionVariants = true;
    static constexpr std::optional<std::string_view> fp32EncoderFile = "EncoderFp32.mlmodelc";
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
};

TEST_F(AsrModelsHubTest, PerLanguageSetsDownloadAndLoad) {
    using Japanese = ParakeetLanguageModels<TinyJapanese>;
    const auto folder = root / "parakeet-ja";
    const LogRecorder log;
    EXPECT_EQ(Japanese::download(folder, true, true), folder); // no precisions: only the one encoder
    EXPECT_TRUE(Japanese::modelsExist(folder));
    EXPECT_TRUE(log.contains("ParakeetJa", "Preparing Parakeet Japanese models at: " + folder.string()));
    EXPECT_TRUE(log.contains("ParakeetJa", "Successfully downloaded Parakeet Japanese models"));
    hub.clearSeen();
    EXPECT_EQ(Japanese::download(folder), folder);
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_TRUE(
        log.contains("ParakeetJa", "Parakeet Japanese models already present at: " + folder.string()));

    const auto set = Japanese::load(folder, true, cpuOnly());
    EXPECT_TRUE(set.preprocessor && set.encoder && set.decoder && set.joint);
    EXPECT_EQ(set.blankId, 3072);
    EXPECT_EQ(set.vocabulary.size(), 3072u);
    EXPECT_TRUE(log.contains("ParakeetJa", "Loaded preprocessor, encoder (default), decoder, and joint"));
    EXPECT_TRUE(log.contains("ParakeetJa", "Successfully loaded Parakeet Japanese models with 3072 tokens"));
    EXPECT_EQ(Japanese::defaultCacheDirectory(), temp / "data" / "Corvenna" / "Models" / "parakeet-ja");
}

TEST_F(AsrModelsHubTest, PerLanguageVocabularies) {
    const auto spec = ParakeetLanguageModelSpec::of<TinyJapanese>();
    struct Case {
        const char* content;
        TokenVocabulary vocabulary;
    };
    const Case cases[] = {{R"(["a", "b"])", {{0, "a"}, {1, "b"}}},
                          {R"({"5": "f", "+6": "s", "seven": "x"})", {{5, "f"}, {6, "s"}}}};
    for (const auto& c : cases) {
        writeFile(temp / "vocab.json", c.content);
        EXPECT_EQ(parakeet_language_models::loadVocabulary(spec, temp.path()), c.vocabulary);
    }
    for (const char* content : {"[1]", "not json", "3"}) {
        writeFile(temp / "vocab.json", content);
        EXPECT_EQ(
            testing_support::failureMessage(
                [&] { parakeet_language_models::loadVocabulary(spec, temp.path()); }),
            "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
    }
    auto renamed = spec;
    renamed.vocabularyFile = "tokens.json";
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { parakeet_language_models::loadVocabulary(renamed, temp.path()); }),
              "ASR model 'vocab.json' not found at: " + (temp / "tokens.json").string());
}

TEST_F(AsrModelsHubTest, PerLanguageSetsWithTwoEncoderPrecisions) {
    using Two = ParakeetLanguageModels<TwoPrecisions>;
    const auto folder = temp / "two";
    for (const auto name : {"Preprocessor.mlmodelc", "Decoderv2.mlmodelc", "EncoderFp32.mlmodelc"})
        std::filesystem::create_directories(folder / name);
    writeFile(folder / "vocab.json", "[]");
    EXPECT_TRUE(Two::modelsExist(folder)); // either encoder will do
    std::filesystem::remove_all(folder / "EncoderFp32.mlmodelc");
    EXPECT_FALSE(Two::modelsExist(folder));
    EXPECT_EQ(Two::spec().chosenEncoder(false), "EncoderFp32.mlmodelc");
    EXPECT_EQ(Two::spec().chosenEncoder(true), "Encoder.mlmodelc");
}

} // namespace
} // namespace corvenna
