#include "engine/models/model_cache.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/models/model_registry.h"
#include "engine/models/repository_path.h"
#include "platform/crypto.h"
#include "platform/neural/neural_error.h"
#include "platform/task.h"
#include "testing/download_progress_recorder.h"
#include "testing/fake_model_hub.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::DownloadProgressRecorder;
using testing_support::FakeModelHub;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Writes the file, making its folders first.
void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    testing_support::writeFile(file, bytes);
}

constexpr const char* kVadRepo = "Harrowmere/voice-activity-coreml";
constexpr const char* kEouRepo = "Harrowmere/parakeet-eou-streaming-coreml";
constexpr const char* kDiarizerRepo = "Harrowmere/speaker-diarization-suite-coreml";
constexpr const char* kPin = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
const std::string kVadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

std::string bytes(std::size_t size, char seed) {
    std::string text(size, seed);
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i % 7);
    return text;
}

class ModelHubTest : public ::testing::Test {
protected:
    ModelHubTest() {
        session_.sleeper = [this](std::chrono::duration<double> wait, std::stop_token) {
            waits_.push_back(wait.count());
        };
    }
    ~ModelHubTest() override { HFClient::setOfflineMode(false); }

    // Serves until the returned guard goes: declare it after everything the hub's scripts read.
    [[nodiscard]] testing_support::LocalHttpServer::Serving start() {
        auto serving = hub_.start();
        registry_.emplace("REGISTRY_URL", hub_.url().c_str());
        return serving;
    }
    std::vector<FakeModelHub::Seen> fileRequests(const std::string& repo) {
        return hub_.seen("/" + repo + "/");
    }
    std::vector<FakeModelHub::Seen> cdnRequests() { return hub_.seen("/cdn/"); }

    testing_support::NoProxyEnvironment noProxy_;
    ScopedEnv token_{"HF_TOKEN", nullptr};
    ScopedEnv token2_{"HUGGING_FACE_HUB_TOKEN", nullptr};
    ScopedEnv token3_{"HUGGINGFACEHUB_API_TOKEN", nullptr};
    std::optional<ScopedEnv> registry_;
    FakeModelHub hub_;
    HubSession session_;
    std::vector<double> waits_;
    TempDir root_;
    const std::filesystem::path models_ = root_ / "Models";
};

TEST_F(ModelHubTest, DownloadsARepositoryFolderWithRootFilesAndProgress) {
    const std::string encoder = bytes(50'000, 'a');
    hub_.addFile(kEouRepo, "160ms/streaming_encoder.mlmodelc/coremldata.bin", {encoder});
    hub_.addFile(kEouRepo, "160ms/streaming_encoder.mlmodelc/weights/weight.bin", {bytes(30'000, 'b')});
    hub_.addFile(kEouRepo, "160ms/decoder.mlmodelc/coremldata.bin", {bytes(20'000, 'c')});
    hub_.addFile(kEouRepo, "160ms/decoder.mlmodelc/model data+1.mil", {"percent-encoded on the way"});
    hub_.addFile(kEouRepo, "160ms/joint_decision.mlmodelc/coremldata.bin", {bytes(10'000, 'd')});
    hub_.addFile(kEouRepo, "160ms/joint_decision.mlmodelc/analytics/empty.bin", {""});
    hub_.addFile(kEouRepo, "160ms/notes.txt", {"not wanted"});
    hub_.addFile(kEouRepo, "320ms/decoder.mlmodelc/coremldata.bin", {"other chunk size"});
    hub_.addFile(kEouRepo, "vocab.json", {"{\"0\":\"a\"}", "\"v\"", "", false});
    hub_.setRedirects(true);
    hub_.setPageSize(2);
    const auto serving = start();

    DownloadProgressRecorder progress;
    ModelHub::download(Repo::parakeetEou160, models_, std::nullopt, {}, DownloadConfig::defaults(),
                       progress.handler(), &session_);

    const auto folder = models_ / "parakeet-eou" / "160ms";
    EXPECT_TRUE(readFile(folder / "streaming_encoder.mlmodelc" / "coremldata.bin") == encoder);
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\":\"a\"}");
    EXPECT_TRUE(std::filesystem::exists(folder / "joint_decision.mlmodelc" / "analytics" / "empty.bin"));
    EXPECT_FALSE(std::filesystem::exists(folder / "notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / ".corvenna-revision"));
    for (const auto& request : hub_.seen()) {
        EXPECT_EQ(request.path.find("320ms"), std::string::npos) << request.path;
        EXPECT_EQ(request.path.find(".partial"), std::string::npos) << request.path;
    }
    // Every file but the empty one, which is made locally.
    EXPECT_EQ(cdnRequests().size(), 6u);

    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_TRUE(progress.neverDecreases());
    EXPECT_EQ(progress.reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(7, 7)}));
    EXPECT_EQ(readFile(folder / "decoder.mlmodelc" / "model data+1.mil"), "percent-encoded on the way");

    // A second call finds everything in place and transfers nothing.
    hub_.clearSeen();
    ModelHub::download(Repo::parakeetEou160, models_, std::nullopt, {}, DownloadConfig::defaults(), nullptr,
                       &session_);
    EXPECT_TRUE(cdnRequests().empty());
    EXPECT_TRUE(fileRequests(kEouRepo).empty());
}

TEST_F(ModelHubTest, PinnedRevisionIsFetchedAndMarked) {
    for (const auto& name : ModelNames::Diarizer::requiredModels())
        hub_.addFile(kDiarizerRepo, name + "/coremldata.bin", {bytes(1000, 'x')}, kPin);
    const auto serving = start();
    writeFile(models_ / "speaker-diarization-suite" / "stale.bin", "from another revision");
    ModelHub::download(Repo::diarizer, models_, std::nullopt, {}, DownloadConfig::defaults(), nullptr,
                       &session_);
    const auto folder = models_ / "speaker-diarization-suite";
    EXPECT_EQ(readFile(folder / ".corvenna-revision"), std::string(kPin) + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "stale.bin"));
    for (const auto& request : fileRequests(kDiarizerRepo))
        EXPECT_TRUE(request.path.starts_with(std::string("/") + kDiarizerRepo + "/resolve/" + kPin + "/"));
}

TEST_F(ModelHubTest, OverridesRedirectTheRepositoryAndRevision) {
    hub_.addFile("Mirror/vad", kVadModel + "/coremldata.bin", {"mirrored"}, "stable");
    const auto serving = start();
    ModelRegistry::setRepoOverrides({{kVadRepo, "Mirror/vad"}});
    ModelRegistry::setRevisionOverrides({{kVadRepo, "stable"}});
    ModelHub::download(Repo::vad, models_, std::nullopt, {}, DownloadConfig::defaults(), nullptr, &session_);
    ModelRegistry::setRepoOverrides({});
    ModelRegistry::setRevisionOverrides({});
    EXPECT_EQ(readFile(models_ / "voice-activity" / kVadModel / "coremldata.bin"), "mirrored");
    EXPECT_EQ(readFile(models_ / "voice-activity" / ".corvenna-revision"), "stable\n");
    EXPECT_EQ(hub_.seen("/Mirror/vad/resolve/stable/").size(), 1u);
}

TEST_F(ModelHubTest, SingleFileFetchesCarryTheTokenAndHonourOfflineMode) {
    hub_.addFile(kVadRepo, "vocab.json", {"{\"a\":1}"});
    const auto serving = start();
    ScopedEnv token("HF_TOKEN", "secret");
    const std::string url = hub_.url() + "/" + kVadRepo + "/resolve/main/vocab.json";
    EXPECT_EQ(ModelHub::fetchFile(url, "vocabulary", 1, 1.0), "{\"a\":1}");
    const auto missing = ModelHub::fetchWithAuth(hub_.url() + "/" + kVadRepo + "/resolve/main/none.json");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Entry not found");
    for (const auto& request : fileRequests(kVadRepo))
        EXPECT_EQ(request.headers.at("Authorization"), "Bearer secret");

    hub_.clearSeen();
    ModelHub::setOfflineMode(true);
    try {
        ModelHub::fetchWithAuth(url);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.what(), "Corvenna offline mode: fetchWithAuth(" + url + ") blocked");
    }
    try {
        ModelHub::fetchFile(url, "vocabulary", 3, 1.0);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Corvenna offline mode: fetchFile(vocabulary) blocked");
    }
    EXPECT_TRUE(hub_.seen().empty());
}

TEST_F(ModelHubTest, RequiredModelTheHubLacksIsReported) {
    hub_.addFile(kDiarizerRepo, "pyannote_segmentation.mlmodelc/coremldata.bin", {"x"}, kPin);
    const auto serving = start();
    try {
        ModelHub::download(Repo::diarizer, models_, std::nullopt, {"a-extra.json"},
                           DownloadConfig::defaults(), nullptr, &session_);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Model file not found: a-extra.json");
    }
    EXPECT_TRUE(
        std::filesystem::exists(models_ / "speaker-diarization-suite" / "pyannote_segmentation.mlmodelc"));
}

TEST_F(ModelHubTest, UnsafeListedPathsCreateNothing) {
    hub_.setListing(kVadRepo, "", R"([{"type":"file","path":"../../escaped.bin","size":3}])");
    hub_.setListing(kEouRepo, "160ms", R"([{"type":"directory","path":"320ms"}])");
    const auto serving = start();
    EXPECT_THROW(ModelHub::download(Repo::vad, models_, std::nullopt, {}, DownloadConfig::defaults(), nullptr,
                                    &session_),
                 UnsafeRepositoryPathError);
    EXPECT_THROW(ModelHub::downloadSubdirectory(Repo::parakeetEou160, "160ms", models_,
                                                DownloadConfig::defaults(), nullptr, nullptr, &session_),
                 UnsafeRepositoryPathError);
    EXPECT_THROW(ModelHub::downloadSubdirectory(Repo::parakeetEou160, "../160ms", models_,
                                                DownloadConfig::defaults(), nullptr, nullptr, &session_),
                 UnsafeRepositoryPathError);
    EXPECT_FALSE(std::filesystem::exists(root_ / "escaped.bin"));
    EXPECT_FALSE(std::filesystem::exists(root_.path().parent_path() / "escaped.bin"));
    EXPECT_TRUE(hub_.seen("/cdn/").empty());
    EXPECT_TRUE(fileRequests(kVadRepo).empty());
}

TEST_F(ModelHubTest, SubfolderDownloadRunsFilesConcurrentlyWithMonotonicProgress) {
    std::int64_t total = 0;
    for (int i = 0; i < 7; ++i) {
        const std::size_t size = i == 3 ? 0 : 20'000 + 1000 * i;
        total += static_cast<std::int64_t>(size);
        hub_.addFile(kEouRepo, "voices/v" + std::to_string(i) + ".bin", {bytes(size, 'k')});
    }
    hub_.addFile(kEouRepo, "voices/skip/big.bin", {bytes(10, 'z')});
    hub_.addFile(kEouRepo, "voices/nested/n.bin", {bytes(5000, 'n')});
    const auto serving = start();
    DownloadProgressRecorder progress;
    DownloadConfig config;
    config.maxConcurrentFiles = 3;
    ModelHub::downloadSubdirectory(
        Repo::parakeetEou160, "voices", models_, config, progress.handler(),
        [](const std::string& path) { return path == "voices/skip"; }, &session_);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(std::filesystem::exists(models_ / "voices" / ("v" + std::to_string(i) + ".bin")));
    EXPECT_EQ(readFile(models_ / "voices" / "nested" / "n.bin"), bytes(5000, 'n'));
    EXPECT_FALSE(std::filesystem::exists(models_ / "voices" / "skip"));
    EXPECT_TRUE(hub_.seen("/api/models/" + std::string(kEouRepo) + "/tree/main/voices/skip").empty());
    EXPECT_TRUE(progress.neverDecreases());
    EXPECT_EQ(progress.reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    EXPECT_EQ(progress.reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(8, 8)}));

    // Offline: refused before any request.
    hub_.clearSeen();
    ModelHub::setOfflineMode(true);
    try {
        ModelHub::downloadSubdirectory(Repo::parakeetEou160, "voices", models_);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Corvenna offline mode: download(parakeet-eou/160ms/voices) blocked");
    }
    try {
        ModelHub::download(Repo::vad, models_);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Corvenna offline mode: download(voice-activity) blocked");
    }
    EXPECT_TRUE(hub_.seen().empty());
}

TEST_F(ModelHubTest, SubfolderDownloadStopsAtTheFirstFailure) {
    for (int i = 0; i < 6; ++i)
        hub_.addFile(kEouRepo, "packs/p" + std::to_string(i) + ".bin", {bytes(1000, 'p')});
    hub_.script("packs/p0.bin", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("gone", "text/plain");
    });
    const auto serving = start();
    DownloadConfig config;
    config.maxConcurrentFiles = 0; // one at a time
    try {
        ModelHub::downloadSubdirectory(Repo::parakeetEou160, "packs", models_, config, nullptr, nullptr,
                                       &session_);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Failed to download packs/p0.bin: The server answered with HTTP status 404.");
    }
    EXPECT_EQ(fileRequests(kEouRepo).size(), 1u); // nothing started after the failure
}

TEST_F(ModelHubTest, AFileThatIsNotTheListedContentIsNeverInstalled) {
    const std::string pack = bytes(1000, 'p');
    std::string changed = pack;
    changed[500] = 'x';
    // Listed with its SHA-256, served with one byte changed at every attempt.
    hub_.addFile(kEouRepo, "packs/p0.bin", {pack});
    for (int attempt = 0; attempt < 4; ++attempt) {
        hub_.script("packs/p0.bin", [changed](const httplib::Request&, httplib::Response& response) {
            response.set_content(changed, "application/octet-stream");
        });
    }
    // Served as it is, listed under another git blob id.
    hub_.addFile(kEouRepo, "blobs/b0.bin", {pack});
    hub_.setListing(kEouRepo, "blobs",
                    R"([{"type": "file", "path": "blobs/b0.bin", "size": 1000,
                         "oid": "0123456789abcdef0123456789abcdef01234567"}])");
    const auto serving = start();
    const struct {
        const char* folder;
        const char* file;
        std::string reason;
    } cases[] = {
        {"packs", "p0.bin",
         "SHA-256 mismatch (expected " + platform::crypto::sha256Hex(pack) + ", got " +
             platform::crypto::sha256Hex(changed) + ")"},
        {"blobs", "b0.bin",
         "git blob SHA-1 mismatch (expected 0123456789abcdef0123456789abcdef01234567, got "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        waits_.clear();
        try {
            ModelHub::downloadSubdirectory(Repo::parakeetEou160, c.folder, models_,
                                           DownloadConfig::defaults(), nullptr, nullptr, &session_);
            FAIL() << "installed";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
            EXPECT_TRUE(e.detail().starts_with(c.reason)) << e.detail();
            EXPECT_TRUE(std::string_view(e.what()).ends_with("); refusing to cache it.")) << e.what();
        }
        // Every attempt was refused, and nothing of the file stays.
        EXPECT_EQ(waits_, (std::vector<double>{1.0, 2.0, 4.0}));
        EXPECT_EQ(testing_support::entryCount(models_ / c.folder), 0u);
    }
}

// The vad repository with a good model on the hub; the cache may hold something else.
class LoadWithRecoveryTest : public ModelHubTest {
protected:
    LoadWithRecoveryTest() {
        hub_.addFile(kVadRepo, kVadModel + "/coremldata.bin", {kGood});
        hub_.addFile(kVadRepo, kVadModel + "/scripted-model.txt", {"hub-vad\n"});
    }

    std::filesystem::path folder() const { return models_ / "voice-activity"; }
    void cacheDamagedModel() { writeFile(folder() / kVadModel / "coremldata.bin", "damaged"); }

    // Succeeds only on the good model; counts its calls.
    std::string load() {
        ++loads_;
        const std::string data = readFile(folder() / kVadModel / "coremldata.bin");
        if (data != kGood)
            throw std::runtime_error("model is damaged");
        return "loaded";
    }

    template <class Load> std::string run(Load&& loadOnce) {
        return ModelHub::loadWithRecovery(Repo::vad, models_, {kVadModel}, std::nullopt,
                                          DownloadConfig::defaults(), nullptr, std::forward<Load>(loadOnce));
    }

    const std::string kGood = bytes(4000, 'g');
    int loads_ = 0;
};

TEST_F(LoadWithRecoveryTest, DamagedCacheIsPurgedAndDownloadedOnce) {
    const auto serving = start();
    cacheDamagedModel();
    writeFile(folder() / "leftover.bin", "purged too");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run([&] { return load(); }), "loaded");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loads_, 2);
    EXPECT_NE(log.find("First load failed: model is damaged"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(folder() / "leftover.bin"));
    EXPECT_EQ(fileRequests(kVadRepo).size(), 2u);

    // Found locally now: no listing, no request.
    hub_.clearSeen();
    EXPECT_EQ(run([&] { return load(); }), "loaded");
    EXPECT_TRUE(hub_.seen().empty());
}

struct KeepCase {
    const char* name;
    std::function<std::exception_ptr()> error;
    std::string logged;
};

TEST_F(LoadWithRecoveryTest, FailuresThatAreNotDamageKeepTheCache) {
    const KeepCase cases[] = {
        {"cancellation", [] { return std::make_exception_ptr(platform::CancellationError()); }, ""},
        {"transient network failure",
         [] {
             return std::make_exception_ptr(
                 platform::HttpError(platform::HttpErrorKind::timedOut, "Timed out."));
         },
         "Load failed with transient network error; preserving model cache for resume. Timed out."},
        {"no runtime can run the model",
         [] { return std::make_exception_ptr(platform::neural::NoRuntimeError("/models/x.mlmodelc")); },
         "Load failed because no runtime on this computer can run the model; preserving model cache."},
    };
    const auto serving = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cacheDamagedModel();
        hub_.clearSeen();
        int calls = 0;
        testing::internal::CaptureStderr();
        EXPECT_ANY_THROW(run([&]() -> std::string {
            ++calls;
            std::rethrow_exception(c.error());
        }));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(readFile(folder() / kVadModel / "coremldata.bin"), "damaged");
        EXPECT_TRUE(hub_.seen().empty());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

TEST_F(LoadWithRecoveryTest, SecondFailureIsReportedWithTheSizeVerdict) {
    const auto serving = start();
    testing::internal::CaptureStderr();
    int calls = 0;
    try {
        run([&]() -> std::string { throw std::runtime_error("attempt " + std::to_string(++calls)); });
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "attempt 2");
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Load still failing but all 2 required voice-activity files match their published "
                       "HuggingFace sizes"),
              std::string::npos)
        << log;
}

TEST_F(LoadWithRecoveryTest, OfflineModeNeverDownloads) {
    const auto serving = start();
    ModelHub::setOfflineMode(true);
    try {
        run([&] { return load(); });
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
        EXPECT_EQ(std::string(e.what()),
                  "Corvenna offline mode: required models missing for voice-activity: " + kVadModel);
    }
    cacheDamagedModel();
    EXPECT_THROW(run([&] { return load(); }), std::runtime_error);
    EXPECT_EQ(readFile(folder() / kVadModel / "coremldata.bin"), "damaged");
    EXPECT_TRUE(hub_.seen().empty());
}

TEST_F(LoadWithRecoveryTest, LoadModelsOpensTheDownloadedModels) {
    platform::neural::ModelDescription description;
    const auto registration = platform::neural::registerScriptedModel(
        "hub-vad", platform::neural::ScriptedModel::single(
                       description, [](const platform::neural::FeatureProvider&, platform::neural::State*) {
                           return platform::neural::FeatureMap{};
                       }));
    const auto serving = start();
    DownloadProgressRecorder progress;
    const auto models =
        ModelHub::loadModels(Repo::vad, {kVadModel}, models_, platform::neural::ComputeUnits::cpuOnly,
                             std::nullopt, DownloadConfig::defaults(), progress.handler());
    ASSERT_EQ(models.size(), 1u);
    EXPECT_TRUE(models.contains(kVadModel));
    EXPECT_EQ(registration.loads().at(0).computeUnits, platform::neural::ComputeUnits::cpuOnly);
    EXPECT_TRUE(registration.loads().at(0).allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(progress.neverDecreases());
    EXPECT_EQ(progress.reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));

    // A bundle no runtime can open is not a damaged download: kept, not fetched again.
    std::filesystem::remove(folder() / kVadModel / "scripted-model.txt");
    hub_.clearSeen();
    EXPECT_THROW(ModelHub::loadModels(Repo::vad, {kVadModel}, models_, platform::neural::ComputeUnits::all),
                 platform::neural::NoRuntimeError);
    EXPECT_TRUE(std::filesystem::exists(folder() / kVadModel / "coremldata.bin"));
    EXPECT_TRUE(hub_.seen().empty());
}

TEST(ModelHubIncludeRule, KeepsWantedBundlesAndCompanionFiles) {
    struct Case {
        std::string path;
        bool isFolder;
        bool kept;
    };
    const auto root = ModelHub::repoIncludeRule(std::nullopt, {"Encoder.mlmodelc/", "config.json/"});
    const Case atRoot[] = {
        {"Encoder.mlmodelc", true, true}, {"Encoder.mlmodelc/coremldata.bin", false, true},
        {"config.json", false, true},     {"README.txt", false, true},
        {"tokenizer.json", false, true},  {"Decoder.mlmodelc", true, false},
        {"weights.bin", false, false},
    };
    for (const auto& c : atRoot)
        EXPECT_EQ(root(c.path, c.isFolder), c.kept) << c.path;
    const auto sub = ModelHub::repoIncludeRule("v2", {"v2/Encoder.mlmodelc/"});
    const Case inSub[] = {
        {"v2", true, true},
        {"v2/Encoder.mlmodelc/coremldata.bin", false, true},
        {"v2/config.json", false, true},
        {"v2/vocab.bin", false, true},
        {"v2/notes.txt", false, false},
        {"v3/config.json", false, false},
        {"v2/Decoder.mlmodelc", true, false},
    };
    for (const auto& c : inSub)
        EXPECT_EQ(sub(c.path, c.isFolder), c.kept) << c.path;
    const auto all = ModelHub::repoIncludeRule(std::nullopt, {});
    EXPECT_TRUE(all("anything/at/all", true));
    EXPECT_TRUE(all("anything.bin", false));
}

} // namespace
} // namespace corvenna
