#include "engine/foundation/asset_downloader.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_resource_downloader.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/tiny_pocket_tts_pack.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace D = PocketTtsResourceDownloader;
namespace pack = testing_support::pocket_tts;
using testing_support::failureMessage;
using testing_support::readFile;
using testing_support::writeFile;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;
using Language = PocketTtsLanguage;

const std::string kRepo = "Harrowmere/pocket-tts-coreml";
constexpr std::string_view kCategory = "PocketTtsResourceDownloader";

void answer404(const httplib::Request&, httplib::Response& response) {
    response.status = 404;
}

class PocketTtsResourceDownloaderTest : public ::testing::Test {
protected:
    PocketTtsResourceDownloaderTest() { env.start(); }

    fs::path directory() const { return env.temp() / "models"; }
    fs::path repository() const { return directory() / "pocket-tts"; }
    fs::path languageRoot(Language language = Language::english) const {
        return repository() / "v2.1" / std::string(platform::toString(language));
    }
    // A cached pack: the required names of the placement, each a folder or file.
    void writeCachedPack(Language language, Precision precision, Placement placement,
                         bool bosBeforeVoice = true) {
        for (const auto& name : ModelNames::PocketTTS::requiredModels(precision, placement))
            fs::create_directories(languageRoot(language) / name);
        if (bosBeforeVoice)
            writeFile(languageRoot(language) / "constants_bin" / "bos_before_voice.bin", "x");
    }
    std::vector<std::string> transfers() {
        std::vector<std::string> paths;
        for (const auto& seen : env.hub().seen("/" + kRepo + "/resolve/"))
            paths.push_back(seen.path.substr(kRepo.size() + 15));
        return paths;
    }

    testing_support::ModelHubEnvironment env;
};

TEST_F(PocketTtsResourceDownloaderTest, ACachedPackDropsTheOtherPrecisionAndFetchesNothing) {
    writeCachedPack(Language::english, Precision::fp16, Placement::gpu);
    fs::create_directories(languageRoot() / "flowlm_stepv2.mlmodelc");
    testing_support::LogRecorder log;
    EXPECT_EQ(D::ensureModels(Language::english, directory(), Precision::fp16, Placement::gpu),
              languageRoot());
    EXPECT_FALSE(fs::exists(languageRoot() / "flowlm_stepv2.mlmodelc"));
    EXPECT_TRUE(fs::exists(languageRoot() / "flowlm_step.mlmodelc"));
    EXPECT_EQ(log.messages(kCategory),
              (std::vector<std::string>{"PocketTTS english (fp16) models found in cache",
                                        "Removed unused PocketTTS variant on disk: flowlm_stepv2.mlmodelc"}));
    EXPECT_TRUE(env.hub().seen().empty());
}

TEST_F(PocketTtsResourceDownloaderTest, TheBeginOfVoiceFileIsBackfilledAndItsFailureOnlyWarned) {
    writeCachedPack(Language::english, Precision::int8, Placement::gpu, false);
    const auto file = languageRoot() / "constants_bin" / "bos_before_voice.bin";
    {
        env.hub().script("v2.1/english/constants_bin/bos_before_voice.bin", answer404);
        testing_support::LogRecorder log;
        EXPECT_EQ(D::ensureModels(Language::english, directory(), Precision::int8, Placement::gpu),
                  languageRoot());
        EXPECT_EQ(transfers(), (std::vector<std::string>{"v2.1/english/constants_bin/bos_before_voice.bin"}));
        EXPECT_EQ(log.startingWith(kCategory, "Failed to backfill bos_before_voice.bin for english: ").size(),
                  1u);
        EXPECT_FALSE(fs::exists(file));
    }
    env.hub().addFile(kRepo, "v2.1/english/constants_bin/bos_before_voice.bin", {std::string(4096, '\0')});
    testing_support::LogRecorder log;
    D::ensureModels(Language::english, directory(), Precision::int8, Placement::gpu);
    EXPECT_EQ(fs::file_size(file), 4096u);
    EXPECT_TRUE(log.contains(kCategory, "Backfilling bos_before_voice.bin for cached english pack..."));
    EXPECT_TRUE(log.contains(kCategory, "Wrote bos_before_voice.bin (4096 bytes)"));
}

TEST_F(PocketTtsResourceDownloaderTest, TwentyFourLayerPacksGetTheProjectionFiles) {
    writeCachedPack(Language::french24L, Precision::fp16, Placement::gpu);
    env.hub().addFile(kRepo, "encoder_recover_pinv.bin", {"pinv"});
    testing_support::LogRecorder log;
    EXPECT_EQ(D::ensureModels(Language::french24L, directory(), Precision::fp16, Placement::gpu),
              languageRoot(Language::french24L));
    EXPECT_EQ(readFile(repository() / "encoder_recover_pinv.bin"), "pinv");
    EXPECT_FALSE(fs::exists(languageRoot(Language::french24L) / "encoder_recover_pinv.bin"));
    EXPECT_FALSE(fs::exists(languageRoot(Language::french24L) / "constants_bin" / "speaker_proj_weight.bin"));
    // The missing projection weight is only a debug line.
    int debugLines = 0;
    for (const auto& entry : log.entries())
        if (entry.message.starts_with("No speaker_proj_weight.bin for french_24l (")) {
            EXPECT_EQ(entry.type, platform::log_sinks::SystemLogType::debug);
            ++debugLines;
        }
    EXPECT_EQ(debugLines, 1);
    EXPECT_TRUE(log.startingWith(kCategory, "Failed").empty());
    // English packs never ask for either.
    env.hub().clearSeen();
    writeCachedPack(Language::english, Precision::fp16, Placement::gpu);
    D::ensureModels(Language::english, directory(), Precision::fp16, Placement::gpu);
    EXPECT_TRUE(env.hub().seen().empty());
}

TEST_F(PocketTtsResourceDownloaderTest, TheSkipRuleKeepsThePlacementsBundlesAndConstants) {
    const auto required = ModelNames::PocketTTS::requiredModels(Precision::int8, Placement::gpu);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"v2.1/english/flowlm_step.mlmodelc/model.onnx", true},
        {"v2.1/english/cond_prefill_ane.mlmodelc/model.onnx", true},
        {"v2.1/english/mimi_encoderv3.mlmodelc/weights/weight.bin", true},
        {"v2.1/english/flowlm_step.mlpackage/Data/model.mlmodel", true},
        {"v2.1/english/flowlm_step.mlpackage", true},
        {"v2.1/english/verify.wav", true},
        {"v2.1/english/cond_prefill.mlmodelc/.DS_Store", true},
        {"v2.1/english/constants/tokenizer.model", true},
        {"v2.1/english/flowlm_stepv2.mlmodelc/model.onnx", false},
        {"v2.1/english/cond_prefill.mlmodelc/constants/x", true},
        {"v2.1/english/constants_bin/tokenizer.model", false},
        {"v2.1/english/README.md", false},
        {"v2.1//english/mimi_decoder.mlmodelc/model.onnx", false},
    };
    for (const auto& [path, skipped] : cases)
        EXPECT_EQ(D::shouldSkipAsset(path, required), skipped) << path;
}

TEST_F(PocketTtsResourceDownloaderTest, APackDownloadBringsOnlyWhatThePlacementNeeds) {
    for (const char* file : {"cond_prefill.mlmodelc/model.onnx", "flowlm_step.mlmodelc/model.onnx",
                             "flowlm_stepv2.mlmodelc/model.onnx", "flow_decoder_fused.mlmodelc/model.onnx",
                             "mimi_decoder.mlmodelc/model.onnx", "cond_prefill_ane.mlmodelc/model.onnx",
                             "mimi_encoderv3.mlmodelc/model.onnx", "verify.wav", "constants/old.bin",
                             "constants_bin/tokenizer.model", "constants_bin/bos_before_voice.bin"})
        env.hub().addFile(kRepo, std::string("v2.1/english/") + file, {std::string("data of ") + file});
    testing_support::LogRecorder log;
    EXPECT_EQ(D::ensureModels(Language::english, directory(), Precision::int8, Placement::gpu),
              languageRoot());
    EXPECT_TRUE(log.contains(kCategory, "Downloading PocketTTS english (int8) language pack from HuggingFace "
                                        "(v2.1/english)..."));
    std::vector<std::string> present;
    for (const auto& entry : fs::recursive_directory_iterator(languageRoot()))
        if (entry.is_regular_file())
            present.push_back(entry.path().lexically_relative(languageRoot()).generic_string());
    std::ranges::sort(present);
    EXPECT_EQ(present, (std::vector<std::string>{
                           "cond_prefill.mlmodelc/model.onnx", "constants_bin/bos_before_voice.bin",
                           "constants_bin/tokenizer.model", "flow_decoder_fused.mlmodelc/model.onnx",
                           "flowlm_stepv2.mlmodelc/model.onnx", "mimi_decoder.mlmodelc/model.onnx"}));
    // The stateful placement needs a bundle the hub does not publish.
    const auto message = failureMessage(
        [&] { D::ensureModels(Language::english, directory(), Precision::int8, Placement::aneState); });
    EXPECT_EQ(message,
              "Model pocket_state.mlmodelc is required for the `.aneState` placement but is not published "
              "upstream. Install the Trial 23 multifunction artifact (pocket_flowlm_mf_state.mlmodelc) at " +
                  (languageRoot() / "pocket_state.mlmodelc").string() + ". not found");
    fs::create_directories(languageRoot() / "pocket_state.mlmodelc");
    EXPECT_EQ(D::ensureModels(Language::english, directory(), Precision::int8, Placement::aneState),
              languageRoot());
}

TEST_F(PocketTtsResourceDownloaderTest, VoicesAreFetchedOnceAndRefusedWithoutAName) {
    fs::create_directories(languageRoot() / "constants_bin");
    for (const std::string name : {"", "?!-"})
        EXPECT_EQ(failureMessage([&] { D::ensureVoice(name, Language::english, languageRoot()); }),
                  "Processing failed: Invalid voice name: " + name);
    env.hub().addFile(kRepo, "v2.1/english/constants_bin/alba.safetensors", {pack::snapshotVoiceFile(6, 3)});
    testing_support::LogRecorder log;
    EXPECT_EQ(D::ensureVoice("al/ba", Language::english, languageRoot()).cacheSnapshot->layers.size(), 6u);
    EXPECT_TRUE(log.contains(kCategory, "Downloading voice 'alba' for english from HuggingFace "
                                        "(v2.1/english/constants_bin/alba.safetensors)..."));
    EXPECT_TRUE(log.startingWith(kCategory, "Downloaded voice 'alba' (").size() == 1);
    D::ensureVoice("alba", Language::english, languageRoot());
    EXPECT_EQ(transfers().size(), 1u);
    try {
        D::ensureVoice("marius", Language::english, languageRoot());
        ADD_FAILURE();
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.description(), "marius voice prompt (english)");
        EXPECT_EQ(error.statusCode(), 404);
    }
    EXPECT_FALSE(fs::exists(languageRoot() / "constants_bin" / "marius.safetensors"));
}

TEST_F(PocketTtsResourceDownloaderTest, TheSharedEncoderIsFetchedWhenMissing) {
    env.hub().addFile(kRepo, "mimi_encoderv2.mlmodelc/model.onnx", {"encoder"});
    testing_support::LogRecorder log;
    const auto bundle = D::ensureMimiEncoder(directory());
    EXPECT_EQ(bundle, repository() / "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(readFile(bundle / "model.onnx"), "encoder");
    EXPECT_EQ(D::ensureMimiEncoder(directory()), bundle);
    EXPECT_EQ(log.messages(kCategory).back(), "Mimi encoder found in cache");
    EXPECT_EQ(env.downloads(kRepo, "mimi_encoderv2.mlmodelc/model.onnx"), 1u);
}

TEST_F(PocketTtsResourceDownloaderTest, APackEncoderThatStaysIncompleteFallsBack) {
    env.hub().addFile(kRepo, "v2.1/german/mimi_encoderv3.mlmodelc/model.onnx", {"encoder"});
    env.hub().addFile(kRepo, "v2.1/german/mimi_encoderv3.mlmodelc/weights.partial", {"half"});
    testing_support::LogRecorder log;
    EXPECT_FALSE(D::ensurePackMimiEncoder(Language::german, directory()));
    EXPECT_EQ(log.startingWith(kCategory,
                               "Per-language Mimi encoder bundle for german is corrupt after resume; "
                               "clearing and re-downloading once...")
                  .size(),
              1u);
    EXPECT_TRUE(log.contains(kCategory,
                             "Per-language Mimi encoder unavailable or incomplete for german; falling "
                             "back to the shared encoder + reprojection."));
    EXPECT_EQ(env.downloads(kRepo, "v2.1/german/mimi_encoderv3.mlmodelc/model.onnx"), 2u);
    // A cancelled fetch is thrown rather than falling back.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_ANY_THROW(D::ensurePackMimiEncoder(Language::german, directory(), stopped.get_token()));
}

TEST_F(PocketTtsResourceDownloaderTest, ACompletePackEncoderIsUsedAsItIs) {
    const auto bundle = languageRoot(Language::italian) / "mimi_encoderv3.mlmodelc";
    fs::create_directories(bundle);
    writeFile(bundle / "model.onnx", "x");
    EXPECT_EQ(D::ensurePackMimiEncoder(Language::italian, directory()), bundle);
    EXPECT_TRUE(env.hub().seen().empty());
}

} // namespace
} // namespace corvenna
