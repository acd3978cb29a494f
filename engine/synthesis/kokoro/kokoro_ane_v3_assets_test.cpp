#include "engine/models/download_types.h"
#include "engine/models/model_hub.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_assets.h"
#include "engine/synthesis/kokoro/kokoro_ane_v3_voices.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/kokoro_v3_repository.h"

#include <gtest/gtest.h>

namespace corvenna::KokoroAneV3Assets {
namespace {

namespace fs = std::filesystem;
namespace kokoro = testing_support::kokoro;
using testing_support::failureMessage;
using testing_support::readFile;
using testing_support::writeFile;

const std::string kFailed = "KokoroAne download failed: ";

TEST(KokoroAneV3Assets, LanguagesPrefixesAndFolders) {
    struct Case {
        KokoroAneVariant variant;
        std::string code, prefix;
        std::optional<std::string> language, directory;
    };
    const Case cases[] = {
        {KokoroAneVariant::english, "en", "ANE-v3", "en", "en"},
        {KokoroAneVariant::mandarin, "zh", "ANE-v3/zh", "zh", "zh"},
        {KokoroAneVariant::japanese, "ja", "ANE-v3/ja", "ja", "en"},
        {KokoroAneVariant::spanish, "es", "ANE-v3/es", std::nullopt, std::nullopt},
        {KokoroAneVariant::french, "fr", "ANE-v3/fr", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderCode(c.variant), c.code);
        EXPECT_EQ(prefix(c.variant), c.prefix);
        EXPECT_EQ(manifestLanguage(c.variant), c.language);
        EXPECT_EQ(baseDirectory(c.variant), c.directory);
    }
    KokoroAneV3Pins pins;
    pins.assetRevision = std::string(40, 'c');
    EXPECT_EQ(cacheDirectory(KokoroAneVariant::japanese, fs::path("/models"), pins),
              fs::path("/models/kokoro-speech-coreml/ANE-v3") / std::string(40, 'c') / "ja");
}

TEST(KokoroAneV3Assets, BaseModelFoldersByDirectory) {
    struct Case {
        std::string model, en, zh;
    };
    const Case cases[] = {
        {"KokoroAlbert", "en/KokoroAlbert.mlpackage/", "zh/KokoroAlbert.mlpackage/"},
        {"KokoroPostAlbert", "en/KokoroPostAlbert.mlpackage/", "zh/KokoroPostAlbert.mlpackage/"},
        {"KokoroAlignment", "en/KokoroAlignment.mlpackage/", "zh/KokoroAlignment.mlpackage/"},
        {"KokoroProsody", "en/KokoroProsody_v2.mlmodelc/", "zh/KokoroProsody_v2.mlmodelc/"},
        {"KokoroNoise_v2", "en/KokoroNoise_v2.mlpackage/", "zh/KokoroNoise_v2.mlmodelc/"},
        {"KokoroVocoder", "en/KokoroVocoder.mlpackage/", "zh/KokoroVocoder.mlpackage/"},
        {"KokoroTail", "en/KokoroTail_v2.mlmodelc/", "zh/KokoroTail_v2.mlmodelc/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(basePackageFolder(c.model, "en"), c.en);
        EXPECT_EQ(basePackageFolder(c.model, "zh"), c.zh);
    }
    EXPECT_EQ(originalBaseModels().size(), std::size(cases));
}

TEST(KokoroAneV3Assets, RemoteURLsUseTheRepositoryAndRevisionAsWritten) {
    testing_support::ScopedEnv registry("REGISTRY_URL", "https://mirror.example");
    EXPECT_EQ(remoteURL("en/af_heart.bin", "rev"),
              "https://mirror.example/Harrowmere/kokoro-speech-coreml/resolve/rev/en/af_heart.bin");
    EXPECT_EQ(failureMessage([] { remoteURL("en/../x", "rev"); }), kFailed + "Unsafe asset path: en/../x");
    EXPECT_EQ(failureMessage([] { remoteURL("en/x y", "rev"); }), kFailed + "Invalid asset URL");
}

class KokoroAneV3AssetsTest : public ::testing::Test, protected testing_support::ModelHubTestEnvironment {
protected:
    // Publishes the variant's set and starts the hub.
    void publish(KokoroAneVariant variant, const std::function<void(platform::Json&)>& edit = nullptr) {
        variant_ = variant;
        publication = kokoro::publishV3(hub, variant, edit);
        startHub();
    }

    fs::path ensureAssets() { return ensure(variant_, temp / "models", {}, publication.pins); }
    fs::path folder() const { return cacheDirectory(variant_, temp / "models", publication.pins); }

    std::vector<std::string> requests() {
        std::vector<std::string> paths;
        for (const auto& seen : hub.seen())
            paths.push_back(seen.path + (seen.query.empty() ? "" : "?" + seen.query));
        hub.clearSeen();
        return paths;
    }

    // The requests of a call on an empty folder, in order.
    std::vector<std::string> fullRequestList(const std::string& voicePath) const {
        const std::string repo = "/" + std::string(repositoryId());
        const std::string assets = repo + "/resolve/" + publication.pins.assetRevision + "/";
        const std::string base = repo + "/resolve/" + publication.pins.baseRevision + "/";
        std::vector<std::string> expected{assets + prefix(variant_) + "/manifest.json"};
        for (const auto& path : publication.assetPaths)
            expected.push_back(assets + prefix(variant_) + "/" + path);
        expected.push_back("/api/models" + repo + "/tree/" + publication.pins.baseRevision + "/" +
                           *baseDirectory(variant_) + "?limit=1000&recursive=true");
        for (const auto& path : listedBasePaths())
            expected.push_back(base + path);
        if (variant_ == KokoroAneVariant::english)
            expected.push_back(base + "en/vocab.json");
        expected.push_back(base + voicePath);
        return expected;
    }

    // The base files in the order the hub lists them.
    std::vector<std::string> listedBasePaths() const {
        auto paths = publication.basePaths;
        std::ranges::sort(paths);
        return paths;
    }

    KokoroAneVariant variant_ = KokoroAneVariant::english;
    kokoro::V3Publication publication;
};

TEST_F(KokoroAneV3AssetsTest, AnEmptyFolderIsFilledInOrderWithTheManifestWrittenLast) {
    publish(KokoroAneVariant::english);
    hub.script("en/af_heart.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(16, '\0'), "application/octet-stream");
    });
    EXPECT_EQ(failureMessage([&] { ensureAssets(); }),
              "KokoroAne voice pack is invalid: Invalid downloaded voice size");
    EXPECT_EQ(requests(), fullRequestList("en/af_heart.bin"));
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));
    EXPECT_FALSE(fs::exists(folder() / "voices"));
    EXPECT_EQ(readFile(folder() / "fast/native-source.json"),
              readFile(kokoro::modelSet("v3") / "fast/native-source.json"));
    EXPECT_EQ(readFile(folder() / "base/KokoroTail_v2.mlmodelc/model.onnx"),
              readFile(kokoro::modelSet("v3") / "base/KokoroTail_v2.mlmodelc/model.onnx"));
    EXPECT_EQ(readFile(folder() / "vocab.json"), kokoro::v3VocabJson());

    // The next call fetches only the manifest (not yet on disk) and the voice.
    const std::string base = "/" + std::string(repositoryId()) + "/resolve/";
    EXPECT_EQ(ensureAssets(), folder());
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              base + publication.pins.assetRevision + "/ANE-v3/manifest.json",
                              base + publication.pins.baseRevision + "/en/af_heart.bin",
                          }));
    EXPECT_EQ(readFile(folder() / "manifest.json"), publication.manifest);
    EXPECT_EQ(readFile(folder() / "voices/af_heart.bin"), kokoro::voicePack().binaryData());
}

TEST_F(KokoroAneV3AssetsTest, ACompleteFolderNeedsNoRequestEvenOffline) {
    publish(KokoroAneVariant::english);
    ensureAssets();
    EXPECT_EQ(requests(), fullRequestList("en/af_heart.bin"));
    const auto index = readFile(folder() / "base-index-v3.json");
    const auto manifest = readFile(folder() / "manifest.json");
    fs::remove(folder() / "base-index-v3.json");
    writeFile(folder() / "base-index-v3.json", index);
    ModelHub::setOfflineMode(true);
    const auto folderWhileOffline = ensureAssets();
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(folderWhileOffline, folder());
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(readFile(folder() / "base-index-v3.json"), index);
    EXPECT_EQ(readFile(folder() / "manifest.json"), manifest);
    const auto entries = decodeTreeFiles(index);
    EXPECT_EQ(entries.size(), publication.basePaths.size());
}

TEST_F(KokoroAneV3AssetsTest, OfflineModeStopsTheFirstDownload) {
    publish(KokoroAneVariant::english);
    ModelHub::setOfflineMode(true);
    const auto message = failureMessage([&] { ensureAssets(); });
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(message, "Corvenna offline mode: fetchFile(Kokoro ANE-v3 ANE-v3/manifest.json) blocked");
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(fs::exists(folder() / "manifest.json"));
}

TEST_F(KokoroAneV3AssetsTest, ChangedFilesAreFetchedAgainAndOthersLeftAlone) {
    publish(KokoroAneVariant::english);
    ensureAssets();
    requests();
    const auto albert = folder() / "fast/KokoroAlbert_32.mlpackage/model.onnx";
    const auto original = readFile(albert);
    writeFile(albert, original.substr(0, original.size() - 1));
    const auto tail = folder() / "base/KokoroTail_v2.mlmodelc/model.json";
    auto edited = readFile(tail);
    edited[0] = ' ';
    writeFile(tail, edited);
    writeFile(folder() / "extra.txt", "kept");
    const auto vocabTime = fs::last_write_time(folder() / "vocab.json");

    ensureAssets();
    const std::string base = "/" + std::string(repositoryId()) + "/resolve/";
    EXPECT_EQ(requests(),
              (std::vector<std::string>{
                  base + publication.pins.assetRevision + "/ANE-v3/fast/KokoroAlbert_32.mlpackage/model.onnx",
                  base + publication.pins.baseRevision + "/en/KokoroTail_v2.mlmodelc/model.json",
              }));
    EXPECT_EQ(readFile(albert), original);
    EXPECT_NE(readFile(tail), edited);
    EXPECT_EQ(readFile(folder() / "extra.txt"), "kept");
    EXPECT_EQ(fs::last_write_time(folder() / "vocab.json"), vocabTime);
}

TEST_F(KokoroAneV3AssetsTest, AStaleManifestIsReplacedOnlyWhenTheCallSucceeds) {
    publish(KokoroAneVariant::english);
    fs::create_directories(folder());
    writeFile(folder() / "manifest.json", "{\"stale\":true}");
    hub.script("ANE-v3/fast/native-source.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    EXPECT_EQ(failureMessage([&] { ensureAssets(); }),
              kFailed + "Checksum mismatch: fast/native-source.json");
    EXPECT_EQ(readFile(folder() / "manifest.json"), "{\"stale\":true}");
    EXPECT_FALSE(fs::exists(folder() / "fast/native-source.json"));
    ensureAssets();
    EXPECT_EQ(readFile(folder() / "manifest.json"), publication.manifest);
}

TEST_F(KokoroAneV3AssetsTest, AManifestWithAnotherDigestIsRefused) {
    publish(KokoroAneVariant::english);
    publication.pins.englishManifestSha256 = std::string(64, 'f');
    EXPECT_EQ(failureMessage([&] { ensureAssets(); }), kFailed + "Invalid pinned v3 manifest checksum");
    EXPECT_EQ(requests().size(), 1U);
    EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(KokoroAneV3AssetsTest, SpanishAndFrenchAreRefusedBeforeAnyFolderIsMade) {
    publish(KokoroAneVariant::english);
    for (const auto variant : {KokoroAneVariant::spanish, KokoroAneVariant::french}) {
        EXPECT_EQ(
            failureMessage([&] { ensure(variant, temp / "models", {}, publication.pins); }),
            "KokoroAne input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
    }
    EXPECT_FALSE(fs::exists(temp / "models"));
    EXPECT_TRUE(requests().empty());
}

TEST_F(KokoroAneV3AssetsTest, ManifestsThatDoNotFitThePinsAreRefused) {
    struct Case {
        std::string name;
        std::function<void(platform::Json&)> edit;
        std::string message;
    };
    const std::string dependencies = kFailed + "Unexpected v3 checkpoint dependencies";
    const Case cases[] = {
        {"language", [](platform::Json& m) { m["language"] = "ja"; }, dependencies},
        {"repository", [](platform::Json& m) { m["base"]["repo_id"] = "Harrowmere/other"; }, dependencies},
        {"revision and schema",
         [](platform::Json& m) {
             m["schema_version"] = 2;
             m["base"]["revision"] = std::string(40, 'c');
         },
         dependencies},
        {"directory", [](platform::Json& m) { m["base"]["directory"] = "zh"; }, dependencies},
        {"model set", [](platform::Json& m) { m["base"]["models"].erase(0); }, dependencies},
        {"model set in another order with repeats",
         [](platform::Json& m) {
             auto& models = m["base"]["models"];
             models.push_back(models[0]);
             std::reverse(models.begin(), models.end());
             m["schema_version"] = 2;
         },
         kFailed + "Unsupported v3 manifest"},
        {"repeated path", [](platform::Json& m) { m["files"].push_back(m["files"][0]); },
         kFailed + "Incomplete v3 manifest"},
        {"missing key", [](platform::Json& m) { m.erase("files"); }, ""},
    };
    for (const auto& c : cases) {
        testing_support::FakeModelHub caseHub;
        auto casePublication = kokoro::publishV3(caseHub, KokoroAneVariant::english, c.edit);
        const auto caseServing = caseHub.start();
        testing_support::ScopedEnv registryForCase("REGISTRY_URL", caseHub.url().c_str());
        const auto root = temp / c.name;
        const auto message =
            failureMessage([&] { ensure(KokoroAneVariant::english, root, {}, casePublication.pins); });
        if (c.message.empty())
            EXPECT_NE(message.find("files"), std::string::npos) << c.name << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(caseHub.seen().size(), 1U) << c.name;
    }
}

TEST_F(KokoroAneV3AssetsTest, AnEntryOfNoKeptKindIsNotDownloaded) {
    publish(KokoroAneVariant::english, [](platform::Json& manifest) {
        manifest["files"].push_back(
            {{"path", "notes/readme.txt"}, {"bytes", 2}, {"sha256", std::string(64, '0')}});
    });
    ensureAssets();
    EXPECT_TRUE(hub.seen("/" + std::string(repositoryId()) + "/resolve/" + publication.pins.assetRevision +
                         "/ANE-v3/notes")
                    .empty());
    EXPECT_FALSE(fs::exists(folder() / "notes"));
}

TEST_F(KokoroAneV3AssetsTest, AListingEntryWithoutSizeIsFetchedOnceThenRefused) {
    const std::string path = "en/KokoroAlbert.mlpackage/model.onnx";
    publication = kokoro::publishV3(hub, KokoroAneVariant::english);
    testing_support::FakeModelHub::File file{
        readFile(kokoro::modelSet("v3") / "base/KokoroAlbert.mlmodelc/model.onnx")};
    file.listSize = false;
    hub.addFile(std::string(repositoryId()), path, file, publication.pins.baseRevision);
    startHub();
    EXPECT_EQ(failureMessage([&] { ensureAssets(); }), kFailed + "Checksum mismatch: " + path);
    EXPECT_EQ(
        hub.seen("/" + std::string(repositoryId()) + "/resolve/" + publication.pins.baseRevision + "/" + path)
            .size(),
        1U);
    EXPECT_FALSE(fs::exists(folder() / "base/KokoroAlbert.mlpackage/model.onnx"));
}

TEST_F(KokoroAneV3AssetsTest, ListingsArePagedCachedAndCheckedBeforeUse) {
    publish(KokoroAneVariant::english);
    hub.setPageSize(4);
    ensureAssets();
    const auto listings = hub.seen("/api/models/");
    ASSERT_GT(listings.size(), 2U);
    EXPECT_EQ(listings[1].query, "cursor=4&recursive=true");
    requests();

    writeFile(folder() / "base-index-v3.json", "[{\"type\":\"file\"}]");
    ensureAssets();
    EXPECT_EQ(hub.seen("/api/models/").size(), listings.size());
    EXPECT_EQ(hub.seen("/" + std::string(repositoryId())).size(), 0U);
    EXPECT_EQ(decodeTreeFiles(readFile(folder() / "base-index-v3.json")).size(),
              publication.basePaths.size());
}

TEST_F(KokoroAneV3AssetsTest, BadListingsAreRefused) {
    publish(KokoroAneVariant::english);
    const std::string listing =
        "/api/models/" + std::string(repositoryId()) + "/tree/" + publication.pins.baseRevision + "/en";
    const auto page = [&](std::string body, std::string link, int status = 200) {
        hub.script(listing, [=](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            if (!link.empty())
                response.set_header("Link", "<" + link + ">; rel=\"next\"");
            response.set_content(body, "application/json");
        });
    };
    std::string entries = "[";
    for (const auto& path : publication.basePaths)
        entries += std::string(entries.size() > 1 ? "," : "") + R"({"type":"file","path":")" + path +
                   R"(","size":1})";
    entries += "]";
    const auto first = hub.url() + listing + "?recursive=true&limit=1000";

    struct Case {
        std::string name;
        std::function<void()> script;
        std::string message;
    };
    const Case cases[] = {
        {"status", [&] { page("[]", "", 500); }, kFailed + "Unable to list pinned base packages"},
        {"repeated page", [&] { page("[]", first); }, kFailed + "Repeated asset listing page"},
        {"other host",
         [&] { page("[]", "http://other.example/api/models/" + std::string(repositoryId()) + "/x"); },
         kFailed + "Invalid pagination URL"},
        {"incomplete",
         [&] { page(R"([{"type":"file","path":"en/KokoroAlbert.mlpackage/model.onnx","size":1}])", ""); },
         kFailed + "Pinned base packages are incomplete"},
        {"folder entries only",
         [&] { page(R"([{"type":"directory","path":"en/KokoroAlbert.mlpackage/model.onnx"}])", ""); },
         kFailed + "Pinned base packages are incomplete"},
        {"unsafe",
         [&] {
             page(entries.substr(0, entries.size() - 1) +
                      R"(,{"type":"file","path":"en/KokoroTail_v2.mlmodelc/../../x"}])",
                  "");
         },
         kFailed + "Unsafe asset path: en/KokoroTail_v2.mlmodelc/../../x"},
    };
    for (const auto& c : cases) {
        c.script();
        EXPECT_EQ(failureMessage([&] { ensureAssets(); }), c.message) << c.name;
        EXPECT_FALSE(fs::exists(folder() / "base-index-v3.json")) << c.name;
        EXPECT_FALSE(fs::exists(folder() / "base")) << c.name;
    }
}

TEST_F(KokoroAneV3AssetsTest, AWrongEnglishVocabularyIsRefused) {
    publish(KokoroAneVariant::english);
    publication.pins.englishVocabSha256 = std::string(64, '1');
    EXPECT_EQ(failureMessage([&] { ensureAssets(); }), kFailed + "Invalid English vocab checksum");
    EXPECT_FALSE(fs::exists(folder() / "vocab.json"));
}

TEST_F(KokoroAneV3AssetsTest, MandarinAndJapaneseUseTheirOwnCheckpointAndVoiceFolders) {
    publish(KokoroAneVariant::mandarin);
    EXPECT_EQ(ensureAssets(), folder());
    EXPECT_EQ(requests(), fullRequestList("zh/voices/zf_001.bin"));
    EXPECT_TRUE(fs::exists(folder() / "base/KokoroNoise_v2.mlmodelc/model.onnx"));
    EXPECT_EQ(readFile(folder() / "vocab.json"), kokoro::v3VocabJson());

    testing_support::FakeModelHub japaneseHub;
    const auto japanese = kokoro::publishV3(japaneseHub, KokoroAneVariant::japanese);
    const auto japaneseServing = japaneseHub.start();
    testing_support::ScopedEnv registryForJapanese("REGISTRY_URL", japaneseHub.url().c_str());
    const auto root = ensure(KokoroAneVariant::japanese, temp / "models", {}, japanese.pins);
    EXPECT_EQ(root.filename(), "ja");
    EXPECT_TRUE(fs::exists(root / "base/KokoroNoise_v2.mlpackage/model.onnx"));
    EXPECT_EQ(japaneseHub
                  .seen("/" + std::string(repositoryId()) + "/resolve/" + japanese.pins.baseRevision +
                        "/ja/voices/jf_alpha.bin")
                  .size(),
              1U);
    EXPECT_TRUE(fs::exists(root / "voices/jf_alpha.bin"));
}

TEST_F(KokoroAneV3AssetsTest, AStopEndsTheCallBeforeTheNextFile) {
    publish(KokoroAneVariant::english);
    ensureAssets();
    requests();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ensure(KokoroAneVariant::english, temp / "models", stop.get_token(), publication.pins),
                 platform::CancellationError);
    EXPECT_TRUE(requests().empty());
}

} // namespace
} // namespace corvenna::KokoroAneV3Assets
