#include "engine/foundation/asset_downloader.h"
#include "engine/models/model_hub.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_manager.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/tiny_chatterbox.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing_support::failureMessage;
using testing_support::spelledTokens;

constexpr const char* kRepo = "Harrowmere/chatterbox-multilingual-coreml";
const std::vector<std::string> auxFiles{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                        "tokenizer/grapheme_mtl_merged_expanded_v1.json"};

class ChatterboxManagerHub : public ::testing::Test {
protected:
    // Serves the tiny set, leaving out one file when asked (the hub then answers 404 for it).
    explicit ChatterboxManagerHub(const std::string& withheld = {}) {
        const auto set = testing_support::tinyChatterboxFolder();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(set)) {
            const auto path = entry.path().lexically_relative(set).generic_string();
            if (entry.is_regular_file() && path != withheld)
                environment.hub().addFile(kRepo, path, {testing_support::readFile(entry.path())});
        }
        environment.start();
    }
    std::filesystem::path cacheRoot() const { return environment.temp() / "cache"; }
    std::filesystem::path folder() const { return cacheRoot() / folderName(Repo::chatterbox); }
    void copyTinySet() const {
        std::filesystem::create_directories(folder().parent_path());
        std::filesystem::copy(testing_support::tinyChatterboxFolder(), folder(),
                              std::filesystem::copy_options::recursive);
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder() / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::size_t auxRequests() const {
        std::size_t count = 0;
        for (const auto& name : auxFiles)
            count += environment.downloads(kRepo, name);
        return count;
    }
    std::vector<std::string> messages(const testing_support::LogRecorder& log) const {
        return log.messages("ChatterboxModels");
    }

    testing_support::ModelHubEnvironment environment;
};

TEST_F(ChatterboxManagerHub, AFirstSynthesisDownloadsFetchesTheAuxiliaryFilesAndSpeaks) {
    testing_support::LogRecorder log;
    ChatterboxManager manager(cacheRoot());
    const auto audio = manager.synthesize("abc", "en");
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(spelledTokens(audio.samples), (std::vector<std::int64_t>{3, 10, 11, 12, 1}));
    EXPECT_THAT(messages(log),
                Contains("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
    for (const auto& name : auxFiles)
        EXPECT_EQ(environment.downloads(kRepo, name), 1U) << name;
    EXPECT_THAT(log.messages("ChatterboxManager"), Contains("Chatterbox Multilingual models ready"));
    EXPECT_THAT(log.messages("ChatterboxManager"),
                Contains(HasSubstr("Synthesized 0.20s (5 tokens): prefill ")));
}

TEST_F(ChatterboxManagerHub, ACompleteFolderLoadsWithoutTheNetworkAndASecondInitializeDoesNothing) {
    copyTinySet();
    testing_support::LogRecorder log;
    ChatterboxManager manager(cacheRoot());
    int progressCalls = 0;
    manager.initialize([&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_THAT(messages(log), Contains("Chatterbox assets found in cache at " + folder().string()));
    EXPECT_TRUE(environment.hub().seen().empty());
    const auto before = log.entries().size();
    manager.initialize([&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(log.entries().size(), before);
    EXPECT_EQ(progressCalls, 0);
}

TEST_F(ChatterboxManagerHub, AMissingVoiceStartsTheDownloadAndFetchesOnlyThatFile) {
    copyTinySet();
    std::filesystem::remove(folder() / "tables/voice-default.safetensors");
    testing_support::LogRecorder log;
    ChatterboxManager(cacheRoot()).initialize();
    EXPECT_THAT(messages(log),
                Contains("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
    EXPECT_EQ(environment.downloads(kRepo, "tables/voice-default.safetensors"), 1U);
    EXPECT_EQ(auxRequests(), 1U);
}

class ChatterboxManagerHubWithoutVoice : public ChatterboxManagerHub {
protected:
    ChatterboxManagerHubWithoutVoice() : ChatterboxManagerHub("tables/voice-default.safetensors") {}
};

TEST_F(ChatterboxManagerHubWithoutVoice, A404ForAnAuxiliaryFileLeavesNoModels) {
    copyTinySet();
    std::filesystem::remove(folder() / "tables/voice-default.safetensors");
    ChatterboxManager manager(cacheRoot());
    try {
        manager.initialize();
        FAIL();
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "chatterbox tables/voice-default.safetensors");
    }
    // The next call starts again from the presence check and succeeds once the hub has the file.
    environment.hub().addFile(kRepo, "tables/voice-default.safetensors",
                              {testing_support::readFile(testing_support::tinyChatterboxFolder() /
                                                         "tables/voice-default.safetensors")});
    EXPECT_EQ(spelledTokens(manager.synthesize("a", "en").samples), (std::vector<std::int64_t>{3, 10, 1}));
}

TEST_F(ChatterboxManagerHub, BrokenTablesAreRepairedOnceWithTheOtherAuxiliaryFiles) {
    copyTinySet();
    write("tables/tables.safetensors", "truncated");
    testing_support::LogRecorder log;
    ChatterboxManager(cacheRoot()).initialize();
    EXPECT_THAT(messages(log), Contains("Aux assets failed to load (Chatterbox asset is malformed: "
                                        "tables.safetensors: bad JSON header); re-fetching"));
    EXPECT_EQ(auxRequests(), 3U);
    EXPECT_EQ(environment.downloads(kRepo, "T3-Prefill-T256-M1024-fp16.mlmodelc/model.onnx"), 0U);
}

TEST_F(ChatterboxManagerHub, ABrokenFreshCopyIsReportedAndKept) {
    copyTinySet();
    write("tables/voice-default.safetensors", "1234567");
    environment.hub().addFile(kRepo, "tables/voice-default.safetensors", {"7654321"});
    EXPECT_EQ(failureMessage([&] { ChatterboxManager(cacheRoot()).initialize(); }),
              "Chatterbox asset is malformed: voice-default.safetensors: truncated header");
    std::ifstream fresh(folder() / "tables/voice-default.safetensors");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}), "7654321");
}

TEST_F(ChatterboxManagerHub, OfflineModeDeletesNothing) {
    copyTinySet();
    write("tables/tables.safetensors", "truncated");
    ModelHub::setOfflineMode(true);
    testing_support::LogRecorder log;
    const auto message = failureMessage([&] { ChatterboxManager(cacheRoot()).initialize(); });
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(message, "Chatterbox asset is malformed: tables.safetensors: bad JSON header");
    EXPECT_THAT(messages(log),
                Contains("Offline mode: aux assets failed to load and re-fetch blocked. " + message));
    EXPECT_TRUE(std::filesystem::exists(folder() / "tokenizer/grapheme_mtl_merged_expanded_v1.json"));
    EXPECT_TRUE(environment.hub().seen().empty());
}

TEST_F(ChatterboxManagerHub, TextsTooLongFailWithoutLosingTheModels) {
    copyTinySet();
    ChatterboxManager manager(cacheRoot());
    EXPECT_THAT(failureMessage([&] { manager.synthesize(std::string(300, 'a'), "en"); }),
                HasSubstr("Text tokenizes to"));
    EXPECT_EQ(spelledTokens(manager.synthesize("b", "en").samples), (std::vector<std::int64_t>{3, 11, 1}));
}

TEST(ChatterboxManager, TimingLine) {
    EXPECT_EQ(ChatterboxManager::timingLine(84'480, 88, 0.0419, 1.0824, 88, 0.0951, 0.0609),
              "Synthesized 3.52s (88 tokens): prefill 41ms, decode 12.3ms/token, flow 95ms, vocoder 60ms");
    EXPECT_EQ(ChatterboxManager::timingLine(0, 0, 0, 0.002, 0, 0, 0),
              "Synthesized 0.00s (0 tokens): prefill 0ms, decode 2.0ms/token, flow 0ms, vocoder 0ms");
}

} // namespace
} // namespace corvenna
