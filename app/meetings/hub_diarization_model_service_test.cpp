#include "app/library/provider_error.h"
#include "app/meetings/hub_diarization_model_service.h"
#include "platform/paths.h"
#include "testing/doubles/tiny_speaker_models.h"
#include "testing/fake_model_hub.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <set>

namespace vellorquin {
namespace {

using testing_support::readFile;

void writeFile(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::create_directories(file.parent_path());
    testing_support::writeFile(file, content);
}

constexpr const char* kRepository = doubles::kSpeakerModelRepository;
constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";

// The published set, in path order.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"Embedding.mlmodelc/model.onnx", std::string(3000, 'e')},
    {"LICENSE", "Licensed for tests.\n"},
    {"PldaRho.mlmodelc/model.onnx", std::string(2000, 'p')},
    {"Segmentation.mlmodelc/model.onnx", std::string(5000, 's')},
    {"plda-parameters.json", R"({"tensors":{"psi":{"data_base64":""}}})"},
};

std::set<std::string> filesBelow(const std::filesystem::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            files.insert(std::filesystem::relative(entry.path(), folder).generic_string());
    return files;
}

class HubDiarizationModelServiceTest : public ::testing::Test {
protected:
    HubDiarizationModelServiceTest() {
        for (const auto& [path, content] : kFiles) {
            writeFile(dir / "published" / path, content);
            hub.addFile(kRepository, path, {content}, kRevision);
        }
        serving = hub.start();
        catalogue =
            SpeakerModelCatalogue::fromFolder(dir / "published", "speaker-diarization-onnx", kRevision);
        doubles::fetchFrom(catalogue, hub);
    }

    std::filesystem::path models() const { return dir / "Library" / "Models" / "Diarization"; }

    std::unique_ptr<HubDiarizationModelService> makeService() {
        std::filesystem::create_directories(dir / "Library");
        auto service = std::make_unique<HubDiarizationModelService>(
            queue, FolderInLibrary{dir / "Library", std::filesystem::path("Models") / "Diarization"},
            catalogue);
        service->setOnChange([this, raw = service.get()] {
            if (raw->isDownloading())
                progress.push_back(raw->progress());
            if (onChange)
                onChange(*raw);
        });
        EXPECT_TRUE(queue.runUntil([&] { return !service->task().isValid(); }));
        return service;
    }
    bool finish(HubDiarizationModelService& service) {
        return queue.runUntil([&] { return !service.isDownloading(); });
    }
    int requestsFor(const std::string& path) const {
        return static_cast<int>(
            hub.seen(std::string("/") + kRepository + "/resolve/" + kRevision + "/" + path).size());
    }
    // Nothing but the model folder is left beside it, and nothing in the temporary folder.
    void expectNoLeftovers() const {
        EXPECT_EQ(testing_support::entryCount(models().parent_path()),
                  std::filesystem::exists(models()) ? 1u : 0u);
        EXPECT_EQ(testing_support::entryCount(platform::paths::temporaryFolder()), 0u);
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").c_str()};
    platform::ManualMainQueue queue;
    testing_support::FakeModelHub hub;
    SpeakerModelCatalogue catalogue;
    std::vector<double> progress;
    std::function<void(HubDiarizationModelService&)> onChange;
    testing_support::LocalHttpServer::Serving serving; // last: stops serving before the hub goes
};

TEST_F(HubDiarizationModelServiceTest, InstallsEveryFileCheckedAndReportsReady) {
    auto service = makeService();
    EXPECT_FALSE(service->isInstalled());
    EXPECT_EQ(service->status(), "Download offline speaker models (0 MB).");
    service->install();
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->status(), "Offline speaker models are verified and ready.");
    EXPECT_TRUE(service->isInstalled());
    EXPECT_EQ(service->progress(), 1);
    std::set<std::string> expected;
    for (const auto& [path, content] : kFiles) {
        expected.insert(path);
        EXPECT_EQ(readFile(models() / path), content) << path;
    }
    EXPECT_EQ(filesBelow(models()), expected);
    EXPECT_EQ(testing_support::fileMode(models().parent_path()), 0700u);
    ASSERT_FALSE(progress.empty());
    for (double value : progress)
        EXPECT_LE(value, 1.0);
    expectNoLeftovers();
}

TEST_F(HubDiarizationModelServiceTest, TheCheckAtCreationFindsAnIntactSetAndMissesADamagedOne) {
    for (const auto& [path, content] : kFiles)
        writeFile(models() / path, content);
    EXPECT_TRUE(makeService()->isInstalled());
    EXPECT_EQ(makeService()->status(), "Offline speaker models are verified and ready.");

    std::filesystem::remove(models() / "LICENSE");
    auto damaged = makeService();
    EXPECT_FALSE(damaged->isInstalled());
    EXPECT_EQ(damaged->status(), "Download offline speaker models (0 MB).");
}

TEST_F(HubDiarizationModelServiceTest, CallingInstallTwiceStartsOneInstall) {
    auto service = makeService();
    service->install();
    service->install();
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(requestsFor("LICENSE"), 1);
}

TEST_F(HubDiarizationModelServiceTest, AFailedReinstallKeepsTheInstalledSet) {
    auto service = makeService();
    service->install();
    ASSERT_TRUE(finish(*service));

    struct Case {
        const char* name;
        std::string path;
        testing_support::FakeModelHub::Script answer;
        std::string status;
    } cases[] = {
        {"not found", "LICENSE", [](const httplib::Request&, httplib::Response& r) { r.status = 404; },
         "The speaker model host returned an unsuccessful response."},
        {"other content of the same size", "PldaRho.mlmodelc/model.onnx",
         [](const httplib::Request&, httplib::Response& r) {
             r.set_content(std::string(2000, 'q'), "application/octet-stream");
         },
         "Speaker model SHA256 verification failed: PldaRho.mlmodelc/model.onnx"},
        {"a short file", "LICENSE",
         [](const httplib::Request&, httplib::Response& r) { r.set_content("short", "text/plain"); },
         "Speaker model size verification failed: LICENSE"},
        {"a longer file", "LICENSE",
         [](const httplib::Request&, httplib::Response& r) {
             r.set_content(std::string(100000, 'x'), "text/plain");
         },
         "Speaker model size verification failed: LICENSE"},
        {"a redirect to another host", "LICENSE",
         [this](const httplib::Request&, httplib::Response& r) {
             r.set_redirect("http://elsewhere.localhost:" + std::to_string(hub.server().port()) + "/x");
         },
         "The speaker model host returned an unsuccessful response."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub.script(c.path, c.answer);
        service->install();
        ASSERT_TRUE(finish(*service));
        EXPECT_EQ(service->status(), c.status);
        EXPECT_TRUE(service->isInstalled());
        for (const auto& [path, content] : kFiles)
            EXPECT_EQ(readFile(models() / path), content) << path;
        expectNoLeftovers();
    }
}

TEST_F(HubDiarizationModelServiceTest, ARedirectWithinTheHubIsFollowed) {
    hub.setRedirects(true);
    auto service = makeService();
    service->install();
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->status(), "Offline speaker models are verified and ready.");
}

TEST_F(HubDiarizationModelServiceTest, CancellingDuringTheThirdFileLeavesNoStagingFolder) {
    auto service = makeService();
    double progressAtCancel = -1;
    onChange = [&](HubDiarizationModelService& s) {
        if (progressAtCancel < 0 && s.status() == "Downloading speaker models: " + kFiles[2].first + "…") {
            progressAtCancel = s.progress();
            s.task().cancel();
        }
    };
    service->install();
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->status(), "Speaker model download cancelled.");
    EXPECT_FALSE(service->isInstalled());
    EXPECT_EQ(service->progress(), progressAtCancel);
    EXPECT_FALSE(std::filesystem::exists(models()));
    expectNoLeftovers();
}

TEST_F(HubDiarizationModelServiceTest, RemoveResetsEvenWithoutAFolder) {
    auto service = makeService();
    service->install();
    ASSERT_TRUE(finish(*service));
    service->remove();
    EXPECT_FALSE(std::filesystem::exists(models()));
    EXPECT_FALSE(service->isInstalled());
    EXPECT_EQ(service->progress(), 0);
    EXPECT_EQ(service->status(), "Offline speaker models removed.");
    service->remove();
    EXPECT_EQ(service->status(), "Offline speaker models removed.");
}

TEST_F(HubDiarizationModelServiceTest, WithoutPublishedModelsNothingIsOffered) {
    EXPECT_TRUE(makeService()->isAvailable());
    catalogue.assets.clear();
    auto service = makeService();
    EXPECT_FALSE(service->isAvailable());
    EXPECT_EQ(service->status(),
              "Offline speaker models are not available for download in this version of Lumaret.");
    service->install();
    EXPECT_FALSE(service->isDownloading());
    EXPECT_FALSE(service->isInstalled());
    EXPECT_TRUE(hub.seen().empty());
}

TEST(SpeakerModelFiles, ALinkOrAWrongFileFailsTheCheck) {
    testing_support::TempDir dir;
    writeFile(dir / "good", "content");
    const SpeakerModelAsset asset{"m/file", 7, SpeakerModelCatalogue::contentDigest(dir / "good")};
    std::filesystem::create_symlink(dir / "good", dir / "link");
    writeFile(dir / "other", "CONTENT");
    std::filesystem::create_directory(dir / "folder");
    const auto message = [&](const char* name) -> std::string {
        try {
            HubDiarizationModelService::verifyFile(dir / name, asset);
            return "ok";
        } catch (const ProviderError& error) {
            return error.what();
        }
    };
    EXPECT_EQ(message("good"), "ok");
    EXPECT_EQ(message("link"), "Speaker model size verification failed: m/file");
    EXPECT_EQ(message("folder"), "Speaker model size verification failed: m/file");
    EXPECT_EQ(message("other"), "Speaker model SHA256 verification failed: m/file");
    EXPECT_THROW(HubDiarizationModelService::verifyFile(dir / "missing", asset),
                 std::filesystem::filesystem_error);
}

TEST(SpeakerModelCatalogueFile, RoundTripsAndRefusesPathsThatLeaveTheFolder) {
    SpeakerModelCatalogue catalogue;
    catalogue.revision = "abc";
    catalogue.assets = {{"a/b.onnx", 12, std::string(64, 'a')}};
    const SpeakerModelCatalogue decoded = SpeakerModelCatalogue::decode(catalogue.encode());
    EXPECT_EQ(decoded.assets, catalogue.assets);
    EXPECT_EQ(decoded.revision, "abc");
    for (const char* path : {"../x", "/etc/passwd", "a//b", "a/./b", "a/", ""}) {
        SpeakerModelCatalogue bad = catalogue;
        bad.assets[0].path = path;
        EXPECT_THROW(SpeakerModelCatalogue::decode(bad.encode()), ProviderError) << path;
    }
    SpeakerModelCatalogue upper = catalogue;
    upper.assets[0].sha256 = std::string(64, 'A');
    EXPECT_THROW(SpeakerModelCatalogue::decode(upper.encode()), ProviderError);
    EXPECT_THROW(SpeakerModelCatalogue::decode("{}"), ProviderError);
}

} // namespace
} // namespace vellorquin
