#include "engine/foundation/asset_downloader.h"
#include "engine/synthesis/neutts/neu_tts_manager.h"
#include "engine/synthesis/neutts/neu_tts_prompt.h"
#include "engine/synthesis/neutts/neu_tts_synthesizer.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/model_hub_environment.h"
#include "testing/tiny_neu_tts_set.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace tiny = testing_support::neu_tts;
using testing_support::failureMessage;

class NeuTtsManagerTest : public ::testing::Test {
protected:
    fs::path root() const { return env.temp() / "models"; }
    fs::path repository() const { return root() / "neutts"; }
    // Serves a whole repository; `without` names a reference file the hub lacks.
    void serve(const std::string& without = {}) {
        testing_support::TempDir folder;
        tiny::writeRepository(folder.path());
        if (!without.empty())
            fs::remove(folder.path() / "samples" / (without + ".json"));
        env.serveFolder(tiny::repo, folder.path());
    }
    std::size_t referenceDownloads(const std::string& speaker) const {
        return env.downloads(tiny::repo, "samples/" + speaker + ".json");
    }

    testing_support::ModelHubEnvironment env;
    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (env.temp() / "cache").c_str()};
};

TEST_F(NeuTtsManagerTest, CachedFilesLoadWithoutARequestEvenWhenAReferenceIsRubbish) {
    tiny::writeRepository(repository());
    testing_support::writeFile(repository() / "samples" / "felix.json", "rubbish");
    env.start();
    testing_support::LogRecorder log;
    const auto models = NeuTtsModels::load(root());
    EXPECT_EQ(env.transfers(), 0u);
    EXPECT_TRUE(log.contains("NeuTtsModels", "NeuTTS-2E assets found in cache at " + repository().string()));
    EXPECT_EQ(models.repoDir, repository());
    EXPECT_EQ(models.prefill->configuration().computeUnits, platform::neural::ComputeUnits::all);
    EXPECT_EQ(models.decode->configuration().computeUnits, platform::neural::ComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.codec->configuration().computeUnits, platform::neural::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(fs::exists(env.temp() / "cache" / "corvenna")); // the default root is neither used nor made
    EXPECT_THROW(NeuTtsSynthesizer(models).synthesize("hi", "felix", "neutral", 1, 50, 1),
                 platform::JsonDecodeError);
}

TEST_F(NeuTtsManagerTest, OnlyMissingReferencesAreFetchedAfterTheRepository) {
    serve();
    tiny::writeRepository(repository());
    fs::remove(repository() / "samples" / "nora.json");
    env.start();
    NeuTtsModels::load(root());
    EXPECT_EQ(referenceDownloads("nora"), 1u);
    EXPECT_EQ(referenceDownloads("emily"), 0u);
    EXPECT_EQ(referenceDownloads("felix"), 0u);
    EXPECT_TRUE(fs::exists(repository() / "samples" / "nora.json"));
}

TEST_F(NeuTtsManagerTest, ARefusedReferenceWritesNoFile) {
    serve("felix");
    env.start();
    try {
        NeuTtsModels::load(root());
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "neutts samples/felix.json");
    }
    EXPECT_FALSE(fs::exists(repository() / "samples" / "felix.json"));
    EXPECT_TRUE(fs::exists(repository() / "samples" / "emily.json")); // fetched before it stay
}

TEST_F(NeuTtsManagerTest, InitializeLoadsOnceAndSynthesizeLoadsWhenNeeded) {
    serve();
    env.start();
    testing_support::LogRecorder log;
    NeuTtsManager manager(root());
    int progressCalls = 0;
    manager.initialize([&progressCalls](const DownloadProgress&) { ++progressCalls; });
    EXPECT_GT(progressCalls, 0);
    const auto transfers = env.transfers();
    progressCalls = 0;
    manager.initialize([&progressCalls](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(progressCalls, 0);
    EXPECT_EQ(env.transfers(), transfers);
    EXPECT_EQ(log.messages("NeuTtsManager"), std::vector<std::string>{"NeuTTS-2E models ready"});
    const auto audio = manager.synthesize("world", "emily", "neutral", 1.0f, 50, 3);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(audio.samples.size(), 50u * 480);
    const auto lines = log.startingWith("NeuTtsManager", "Synthesized 1.00s (50 codes): prefill ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ms/token, codec "), std::string::npos);
}

TEST_F(NeuTtsManagerTest, AFreshManagerLoadsBeforeRejectingASpeaker) {
    tiny::writeRepository(repository());
    env.start();
    testing_support::LogRecorder log;
    NeuTtsManager manager(root());
    EXPECT_EQ(failureMessage([&] { manager.synthesize("hi", "bob", "neutral", 1, 50, 0); }),
              "Unknown speaker 'bob'. Available: emily, arthur, nora, felix");
    EXPECT_TRUE(log.contains("NeuTtsManager", "NeuTTS-2E models ready"));
}

TEST_F(NeuTtsManagerTest, BlankTextIsRefusedBeforeAnyModelWork) {
    env.start(); // nothing to download: a load would fail
    NeuTtsManager manager(root());
    for (const char* text : {"", "  \n\t "})
        EXPECT_EQ(failureMessage([&] { manager.synthesize(text, "emily", "neutral", 1, 50, 0); }),
                  "There is no text to speak.");
    EXPECT_EQ(env.transfers(), 0u);
}

TEST_F(NeuTtsManagerTest, AHundredThousandCharactersAreTooLongAPrompt) {
    tiny::writeRepository(repository());
    env.start();
    NeuTtsManager manager(root());
    const std::string text(100000, 'a');
    EXPECT_TRUE(failureMessage([&] {
                    manager.synthesize(text, "emily", "neutral", 1, 50, 0);
                }).ends_with("tokens; prefill window is 768. Use shorter text."));
    // Punctuation only and markup are spoken as text.
    EXPECT_FALSE(manager.synthesize("?!", "emily", "neutral", 1, 50, 0).samples.empty());
    EXPECT_FALSE(manager.synthesize("<speak>hi</speak>", "emily", "neutral", 1, 50, 0).samples.empty());
}

} // namespace
} // namespace corvenna
