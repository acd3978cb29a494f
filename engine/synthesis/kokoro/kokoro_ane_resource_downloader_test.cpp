#include "engine/models/repo.h"
#include "engine/models/retry_policy.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/kokoro/kokoro_ane_constants.h"
#include "engine/synthesis/kokoro/kokoro_ane_resource_downloader.h"
#include "engine/synthesis/kokoro/kokoro_ane_voice_pack.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_kokoro_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace kokoro = testing_support::kokoro;
using testing_support::failureMessage;
using testing_support::readFile;
using testing_support::writeFile;
namespace D = KokoroAneResourceDownloader;

const std::string kRepository(remotePath(Repo::kokoro));

class KokoroAneResourceDownloaderTest : public ::testing::Test {
protected:
    KokoroAneResourceDownloaderTest() {
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
        cache.emplace("XDG_CACHE_HOME", (temp / "cache").c_str());
    }

    std::vector<std::string> requests() {
        std::vector<std::string> paths;
        for (const auto& seen : hub.seen())
            paths.push_back(seen.path);
        return paths;
    }

    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    std::optional<testing_support::ScopedEnv> cache;
    testing_support::LocalHttpServer::Serving serving_; // last: stops serving before the data goes
};

TEST_F(KokoroAneResourceDownloaderTest, ModelsFoundInTheCacheNeedNoRequest) {
    const auto root = temp / "models";
    const auto repo = D::repositoryDirectory(KokoroAneVariant::spanish, root);
    EXPECT_EQ(repo, D::repositoryDirectory(KokoroAneVariant::english, root));
    fs::create_directories(repo);
    for (const auto& name : ModelNames::KokoroAne::requiredModels()) {
        if (name.ends_with(".mlmodelc"))
            fs::copy(kokoro::modelSet("legacy") / name, repo / name, fs::copy_options::recursive);
        else
            writeFile(repo / name, "x");
    }
    testing_support::LogRecorder logs;
    EXPECT_EQ(D::ensureModels(KokoroAneVariant::french, root), repo);
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_EQ(logs.messages("KokoroAneResourceDownloader").back(),
              "pellaver Kokoro models (french) found in cache at " + repo.string());
}

TEST_F(KokoroAneResourceDownloaderTest, VoiceNamesKeepOnlyLettersDigitsAndUnderscores) {
    const auto repo = temp / "repo";
    fs::create_directories(repo / "voices");
    writeFile(repo / "voices" / "zf_001.bin", "short");
    EXPECT_EQ(D::ensureVoicePack("../zf_001", repo, KokoroAneVariant::mandarin),
              repo / "voices" / "zf_001.bin");
    writeFile(repo / "af_heart.bin", "");
    EXPECT_EQ(D::ensureVoicePack("/af_heart/..", repo, KokoroAneVariant::english), repo / "af_heart.bin");
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_EQ(failureMessage([&] { D::ensureVoicePack("./-", repo, KokoroAneVariant::english); }),
              "KokoroAne download failed: Invalid voice name: ./-");
}

TEST_F(KokoroAneResourceDownloaderTest, AWrongSizedVoiceFallsBackToItsJsonTable) {
    const auto repo = temp / "repo";
    const auto sub = std::string(*subPath(Repo::kokoroAne));
    hub.addFile(kRepository, sub + "/af_bella.bin", {std::string(KokoroAneVoicePack::byteCount - 1, '\0')});
    std::string json = "{";
    for (int row = 1; row <= 510; ++row) {
        json += (row > 1 ? ",\"" : "\"") + std::to_string(row) + "\":[";
        for (int i = 0; i < 256; ++i)
            json += (i ? "," : "") + std::string(i == 0 ? "0.5" : "0");
        json += "]";
    }
    hub.addFile(kRepository, "voices/af_bella.json", {json + "}"});
    testing_support::LogRecorder logs;
    const auto file = D::ensureVoicePack("af_bella", repo, KokoroAneVariant::english);
    EXPECT_EQ(file, repo / "af_bella.bin");
    EXPECT_EQ(fs::file_size(file), KokoroAneVoicePack::byteCount);
    EXPECT_EQ(KokoroAneVoicePack::load(file).storage()[256], 0.5F);
    EXPECT_TRUE(logs.messages("KokoroAneResourceDownloader").back().ends_with(" KB → 510 KB)"));

    hub.addFile(kRepository, "voices/af_broken.json", {"{\"1\": [1]}"});
    EXPECT_TRUE(failureMessage([&] {
                    D::ensureVoicePack("af_broken", repo, KokoroAneVariant::english);
                }).starts_with("KokoroAne voice 'af_broken' is not available for the english variant."));
    EXPECT_FALSE(fs::exists(repo / "af_broken.bin"));
}

TEST_F(KokoroAneResourceDownloaderTest, MandarinVoicesHaveNoJsonFallback) {
    const auto repo = temp / "repo";
    EXPECT_TRUE(failureMessage([&] {
                    D::ensureVoicePack("zf_999", repo, KokoroAneVariant::mandarin);
                }).starts_with("KokoroAne voice 'zf_999' is not available for the mandarin variant."));
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(KokoroAneResourceDownloaderTest, AFailedJiebaTableStopsTheRestAndALaterCallFetchesWhatIsMissing) {
    const auto repo = temp / "repo";
    const auto folder = KokoroAneConstants::g2pRemoteSubdir();
    hub.addFile(kRepository, folder + "/jieba_hmm_start.bin", {"start"});
    hub.addFile(kRepository, folder + "/jieba_hmm_emit.bin", {"emit"});
    testing_support::LogRecorder logs;
    EXPECT_FALSE(D::ensureMandarinJiebaHmm(repo));
    EXPECT_EQ(readFile(repo / "g2p" / "jieba_hmm_start.bin"), "start");
    EXPECT_FALSE(fs::exists(repo / "g2p" / "jieba_hmm_emit.bin"));
    EXPECT_EQ(requests().size(), 2u);
    hub.addFile(kRepository, folder + "/jieba_hmm_trans.bin", {"trans"});
    hub.clearSeen();
    EXPECT_EQ(D::ensureMandarinJiebaHmm(repo), repo / "g2p");
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(KokoroAneResourceDownloaderTest, AStopIsACancellationAndNeverAMissingAsset) {
    // Every asset is on the hub: only the stop keeps each call from it.
    const auto repo = temp / "repo";
    const auto sub = std::string(*subPath(Repo::kokoroAne));
    const auto voice = std::string(KokoroAneVoicePack::byteCount, '\0');
    hub.addFile(kRepository, sub + "/af_bella.bin", {voice});
    hub.addFile(std::string(remotePath(Repo::kokoroAneZh)),
                std::string(*subPath(Repo::kokoroAneZh)) + "/voices/zf_001.bin", {voice});
    for (const auto* name : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"})
        hub.addFile(kRepository, KokoroAneConstants::g2pRemoteSubdir() + "/" + name, {"table"});
    for (const auto* name : {"vocab.txt", "POLYPHONIC_CHARS.txt"})
        hub.addFile(kRepository, KokoroAneConstants::g2pwRemoteSubdir() + "/" + name, {"list"});
    hub.addFile(kRepository, "us_lexicon_cache.json", {"{}"});
    std::stop_source stop;
    stop.request_stop();
    const struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"English voice",
         [&] { D::ensureVoicePack("af_bella", repo, KokoroAneVariant::english, stop.get_token()); }},
        {"Mandarin voice",
         [&] { D::ensureVoicePack("zf_001", repo, KokoroAneVariant::mandarin, stop.get_token()); }},
        {"segmentation tables", [&] { D::ensureMandarinJiebaHmm(repo, stop.get_token()); }},
        {"polyphone lists", [&] { D::ensureMandarinG2pw(repo, stop.get_token()); }},
        {"English lexicon", [&] { D::ensureEnglishLexicon(std::nullopt, stop.get_token()); }},
    };
    testing_support::LogRecorder logs;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(RetryPolicy::isCancellation(testing_support::failureOf(c.call)));
    }
    for (const auto& line : logs.messages("KokoroAneResourceDownloader"))
        EXPECT_EQ(line.find("unavailable"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(repo / "af_bella.bin"));
    EXPECT_FALSE(fs::exists(repo / "voices" / "zf_001.bin"));
}

TEST_F(KokoroAneResourceDownloaderTest, PolyphoneFilesWithoutTheirModelGiveNone) {
    const auto repo = temp / "repo";
    fs::create_directories(repo / "g2pw");
    writeFile(repo / "g2pw" / "vocab.txt", "v");
    writeFile(repo / "g2pw" / "POLYPHONIC_CHARS.txt", "p");
    testing_support::LogRecorder logs;
    EXPECT_FALSE(D::ensureMandarinG2pw(repo));
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_EQ(logs.messages("KokoroAneResourceDownloader").back(),
              "g2pW CoreML bundle missing at " + (repo / "g2pw" / "g2pw.mlmodelc").string() +
                  " — Mandarin G2P will run dict-only");
}

TEST_F(KokoroAneResourceDownloaderTest, EnglishLexiconUnavailableGivesNoneAndOneWarning) {
    testing_support::LogRecorder logs;
    EXPECT_FALSE(D::ensureEnglishLexicon(std::nullopt));
    const auto lines = logs.messages("KokoroAneResourceDownloader");
    EXPECT_EQ(std::ranges::count_if(lines,
                                    [](const std::string& line) {
                                        return line.starts_with("English lexicon cache unavailable (");
                                    }),
              1);
    hub.addFile(kRepository, "us_lexicon_cache.json", {"{}"});
    EXPECT_EQ(D::ensureEnglishLexicon(std::nullopt), temp / "cache" / "corvenna" / "Models" / "kokoro");
}

TEST_F(KokoroAneResourceDownloaderTest, AnExistingLexiconIsNeitherReadNorFetched) {
    const auto root = temp / "models";
    fs::create_directories(root / "kokoro");
    writeFile(root / "kokoro" / "fr_lexicon_cache.json", "");
    EXPECT_EQ(D::ensureLexiconCache("fr_lexicon_cache.json", root),
              root / "kokoro" / "fr_lexicon_cache.json");
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_FALSE(fs::exists(temp / "cache" / "corvenna"));
}

} // namespace
} // namespace corvenna
