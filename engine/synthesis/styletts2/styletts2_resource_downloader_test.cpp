#include "engine/models/repo.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_resource_downloader.h"
#include "testing/failure_message.h"
#include "testing/fake_model_hub.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_g2p_models.h"
#include "testing/tiny_styletts2_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace D = StyleTTS2ResourceDownloader;
using testing_support::failureMessage;

class StyleTTS2ResourceDownloaderTest : public ::testing::Test {
protected:
    StyleTTS2ResourceDownloaderTest() {
        serving_ = hub.start();
        registry.emplace("REGISTRY_URL", hub.url().c_str());
        cache.emplace("XDG_CACHE_HOME", (temp / "cache").c_str());
    }

    fs::path defaultRoot() const { return temp / "cache" / "corvenna" / "Models"; }

    testing_support::TempDir temp;
    testing_support::FakeModelHub hub;
    std::optional<testing_support::ScopedEnv> registry;
    std::optional<testing_support::ScopedEnv> cache;
    testing_support::LocalHttpServer::Serving serving_;
};

TEST_F(StyleTTS2ResourceDownloaderTest, DefaultModelsInTheCacheNeedNoRequest) {
    const fs::path repo = temp / "models" / "styletts2";
    testing_support::styletts2::placeModelSet(repo, false);
    testing_support::LogRecorder log;
    EXPECT_EQ(D::ensureDefaultModels(temp / "models"), repo);
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_TRUE(log.contains("StyleTTS2ResourceDownloader",
                             "StyleTTS2 default models found in cache at " + repo.string()));
    EXPECT_FALSE(fs::exists(defaultRoot()));
}

TEST_F(StyleTTS2ResourceDownloaderTest, OneMissingDefaultModelFetchesTheSet) {
    testing_support::styletts2::serveModelSet(hub);
    testing_support::LogRecorder log;
    const fs::path repo = D::ensureDefaultModels(std::nullopt);
    EXPECT_EQ(repo, defaultRoot() / "styletts2");
    for (const std::string& name : ModelNames::StyleTTS2::requiredModels())
        EXPECT_TRUE(fs::exists(repo / name / "model.onnx")) << name;
    EXPECT_FALSE(fs::exists(repo / "bert_fp16_t64.mlmodelc"));
    EXPECT_TRUE(log.contains("StyleTTS2ResourceDownloader",
                             "Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…"));
    fs::remove_all(repo / "decoder_pre_fp16.mlmodelc");
    hub.clearSeen();
    D::ensureDefaultModels(std::nullopt);
    EXPECT_TRUE(fs::exists(repo / "decoder_pre_fp16.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(hub.seen().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, AFailedDownloadIsReportedAsSuch) {
    const std::string message = failureMessage([&] { D::ensureDefaultModels(temp / "models"); });
    EXPECT_TRUE(message.starts_with("StyleTTS2 download failed: ")) << message;
    EXPECT_FALSE(message.starts_with("StyleTTS2 download failed: bucket")) << message;
}

TEST_F(StyleTTS2ResourceDownloaderTest, FetchesBothFilesOfABucket) {
    const fs::path repo = temp / "models" / "styletts2";
    testing_support::styletts2::placeModelSet(repo, true);
    EXPECT_EQ(failureMessage([&] { D::ensureBucket(100, temp / "nowhere"); }),
              "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
    testing_support::LogRecorder log;
    D::ensureBucket(64, repo);
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_TRUE(log.messages("StyleTTS2ResourceDownloader").empty());

    testing_support::styletts2::serveModelSet(hub);
    fs::remove_all(repo / "bert_fp16_t64.mlmodelc");
    D::ensureBucket(64, repo);
    EXPECT_TRUE(log.contains("StyleTTS2ResourceDownloader", "Fetching StyleTTS2 bucket T=64 (1 bundles)"));
    EXPECT_TRUE(fs::exists(repo / "bert_fp16_t64.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(hub.seen("/" + std::string(remotePath(Repo::styletts2)) +
                          "/resolve/main/iter3/compiled/bert_fp16_t64")
                     .empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, ABucketThatCannotBeFetchedNamesItsCount) {
    const fs::path repo = temp / "models" / "styletts2";
    testing_support::styletts2::placeModelSet(repo, false);
    const std::string message = failureMessage([&] { D::ensureBucket(256, repo); });
    EXPECT_TRUE(message.starts_with("StyleTTS2 download failed: bucket T=256 — ")) << message;
}

TEST_F(StyleTTS2ResourceDownloaderTest, TheG2PFilesGoToTheFolderTheSharedModelReads) {
    const std::string repository(remotePath(Repo::kokoro));
    const fs::path g2p = temp / "g2p";
    testing_support::tiny_g2p::placeOnnxEnglish(g2p, "plain");
    for (const auto& file : fs::recursive_directory_iterator(g2p))
        if (file.is_regular_file())
            hub.addFile(repository, fs::relative(file.path(), g2p).string(),
                        {testing_support::readFile(file.path())});
    D::ensureG2PAssets();
    const fs::path shared = defaultRoot() / "kokoro";
    for (const std::string& name : ModelNames::G2P::requiredModels())
        EXPECT_TRUE(fs::exists(shared / name)) << name;
    hub.clearSeen();
    D::ensureG2PAssets();
    EXPECT_TRUE(hub.seen().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, FetchesTheLexiconOnceOverResolve) {
    const std::string repository(remotePath(Repo::kokoro));
    hub.addFile(repository, "us_lexicon_cache.json", {R"({"lower": {}, "caseSensitive": {}})"});
    const fs::path folder = D::ensureLexiconCache();
    EXPECT_EQ(folder, defaultRoot() / "kokoro");
    EXPECT_EQ(testing_support::readFile(folder / "us_lexicon_cache.json"),
              R"({"lower": {}, "caseSensitive": {}})");
    EXPECT_EQ(hub.seen("/" + repository + "/resolve/main/us_lexicon_cache.json").size(), 1u);
    hub.clearSeen();
    EXPECT_EQ(D::ensureLexiconCache(), folder);
    EXPECT_TRUE(hub.seen().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, AMissingLexiconNamesTheFile) {
    const std::string message = failureMessage([&] { D::ensureLexiconCache(); });
    EXPECT_TRUE(message.starts_with("StyleTTS2 download failed: us_lexicon_cache.json: ")) << message;
    EXPECT_FALSE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));
}

} // namespace
} // namespace corvenna
