#include "app/library/provider_error.h"
#include "app/transcription/model_download_service.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/task.h"
#include "testing/eventually.h"
#include "testing/local_http_server.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::fileMode;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr const char* kFilePath = "/ggerganov/whisper.cpp/resolve/main/";

std::string bytesOfLength(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

LocalModelDescriptor describe(const std::string& id, const std::string& contents) {
    return {id, "Test " + id + " · hint", "ggml-" + id + ".bin", static_cast<std::int64_t>(contents.size()),
            platform::crypto::sha256Hex(contents)};
}

std::string outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const ProviderError& error) {
        return error.what();
    } catch (const platform::CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "ok";
}

TEST(LocalModelDescriptor, TheCatalogueListsTheFourPublishedModels) {
    const std::vector<LocalModelDescriptor> expected = {
        {"tiny", "Tiny · fastest", "ggml-tiny.bin", 77691713,
         "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21"},
        {"base", "Base · lightweight", "ggml-base.bin", 147951465,
         "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
        {"small", "Small · balanced", "ggml-small.bin", 487601967,
         "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
        {"medium", "Medium · higher accuracy", "ggml-medium.bin", 1533763059,
         "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"},
    };
    EXPECT_EQ(LocalModelDescriptor::catalog(), expected);
    EXPECT_EQ(WhisperModelHub::defaults().catalog, expected);
    EXPECT_EQ(WhisperModelHub::defaults().sourceURL(expected[0]),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin");
}

TEST(ModelDownloadService, VerifyFileChecksTheExactSizeAndChecksum) {
    TempDir dir;
    // One byte past a whole hashing block, so that the digest spans two reads.
    const std::string contents = bytesOfLength((1 << 20) + 1, 7);
    const auto model = describe("tiny", contents);
    writeFile(dir / "good.bin", contents);
    writeFile(dir / "short.bin", contents.substr(1));
    std::string flipped = contents;
    flipped[flipped.size() / 2] ^= 0x01;
    writeFile(dir / "flipped.bin", flipped);
    std::filesystem::create_symlink(dir / "good.bin", dir / "link.bin");
    auto upperCase = model;
    for (char& c : upperCase.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::stop_source stopped;
    stopped.request_stop();

    struct Case {
        const char* file;
        LocalModelDescriptor model;
        std::stop_token stop;
        std::string expected;
    } cases[] = {
        {"good.bin", model, {}, "ok"},
        {"short.bin", model, {}, "The downloaded model size does not match the publisher's metadata."},
        {"flipped.bin", model, {}, "The downloaded model failed SHA256 verification. Please retry."},
        {"good.bin", upperCase, {}, "The downloaded model failed SHA256 verification. Please retry."},
        {"link.bin", model, {}, "The downloaded model size does not match the publisher's metadata."},
        {"good.bin", model, stopped.get_token(), "cancelled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { ModelDownloadService::verifyFile(dir / c.file, c.model, c.stop); }),
                  c.expected)
            << c.file;
    }
    EXPECT_THROW(ModelDownloadService::verifyFile(dir / "missing.bin", model), platform::SystemError);
}

// The routes read the fixture's files and behaviours; a test starts serving after its own data, which the
// behaviours it sets may read, so that the server stops before either goes.
class ModelDownloadServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.routes().Get(R"(/ggerganov/whisper\.cpp/resolve/main/(.+))",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 hit(request.matches[1].str());
                                 serve(request.matches[1].str(), response);
                             });
        server_.routes().Get(
            R"(/elsewhere/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
                hit("elsewhere/" + request.matches[1].str());
                response.set_content(files_[request.matches[1].str()], "application/octet-stream");
            });
    }

    // What a request for a published file gets: the file, unless a test chose something else.
    virtual void serve(const std::string& name, httplib::Response& response) {
        if (const auto special = behaviours_.find(name); special != behaviours_.end()) {
            special->second(response);
            return;
        }
        if (!files_.contains(name)) {
            response.status = 404;
            return;
        }
        response.set_content(files_[name], "application/octet-stream");
    }

    WhisperModelHub hub(std::vector<LocalModelDescriptor> catalog) const {
        WhisperModelHub hub;
        hub.baseAddress = server_.url("/ggerganov");
        // *.localhost names reach the loopback address; plain HTTP stands in for the hub's HTTPS.
        hub.mainDomain = "hub.localhost";
        hub.shortDomain = "hf.localhost";
        hub.redirectScheme = "http";
        hub.catalog = std::move(catalog);
        return hub;
    }

    std::filesystem::path models() const { return dir_ / "Models"; }
    std::filesystem::path temporaryFolder() const { return platform::paths::temporaryFolder(); }
    std::size_t leftovers() const {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(temporaryFolder(), error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            ++count;
        }
        return count;
    }

    std::unique_ptr<ModelDownloadService> makeService(std::vector<LocalModelDescriptor> catalog) {
        auto service = std::make_unique<ModelDownloadService>(queue_, models(), hub(std::move(catalog)));
        service->setOnChange([this, raw = service.get()] {
            if (statuses_.empty() || statuses_.back() != raw->status())
                statuses_.push_back(raw->status());
            if (raw->activeModelID())
                progressWhileActive_.push_back(raw->progress());
        });
        EXPECT_TRUE(queue_.runUntil([&] { return !service->isChecking(); }));
        return service;
    }

    bool finish(const ModelDownloadService& service) {
        return queue_.runUntil([&] { return !service.activeModelID(); });
    }

    // Runs the main queue until the download's handler is waiting for a release.
    void waitForRequest(const std::string& name) {
        queue_.runUntilIdle(false, 10ms);
        ASSERT_TRUE(testing_support::eventually([&] { return hits(name) > 0; }));
    }

    // Requests the server received for a path, counted on its threads.
    void hit(const std::string& name) {
        std::lock_guard lock(hitsMutex_);
        ++hits_[name];
    }
    int hits(const std::string& name) {
        std::lock_guard lock(hitsMutex_);
        return hits_[name];
    }
    void resetHits() {
        std::lock_guard lock(hitsMutex_);
        hits_.clear();
    }

    TempDir dir_;
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").c_str()};
    testing_support::NoProxyEnvironment noProxy_;
    platform::ManualMainQueue queue_;
    testing_support::LocalHttpServer server_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::function<void(httplib::Response&)>> behaviours_;
    std::mutex hitsMutex_;
    std::map<std::string, int> hits_;
    std::vector<std::string> statuses_;
    std::vector<double> progressWhileActive_;
};

TEST_F(ModelDownloadServiceTest, DownloadsVerifiesAndInstallsAPrivateModel) {
    const std::string contents = bytesOfLength(3 * (1 << 20) + 123, 1);
    const auto model = describe("small", contents);
    files_["ggml-small.bin"] = contents;
    const auto serving = server_.start();
    auto service = makeService({describe("tiny", "other"), model});
    EXPECT_EQ(service->status(), "Choose a model to download.");
    EXPECT_TRUE(service->installed().empty());

    service->download(model);
    EXPECT_EQ(service->activeModelID(), "small");
    EXPECT_TRUE(service->task().isValid());
    ASSERT_TRUE(finish(*service));

    EXPECT_EQ(statuses_,
              (std::vector<std::string>{"Choose a model to download.", "Downloading Test small · hint…",
                                        "Verifying SHA256…", "Test small · hint is ready."}));
    EXPECT_EQ(service->progress(), 1.0);
    for (const double shown : progressWhileActive_)
        EXPECT_LE(shown, 0.99);
    EXPECT_TRUE(std::any_of(progressWhileActive_.begin(), progressWhileActive_.end(), [](double shown) {
        return shown > 0.5;
    })) << "the transfer's progress was shown";
    EXPECT_EQ(service->installed(),
              (std::map<std::string, std::filesystem::path>{{"small", models() / "ggml-small.bin"}}));
    EXPECT_FALSE(service->task().isValid());
    EXPECT_TRUE(readFile(models() / "ggml-small.bin") == contents);
    EXPECT_EQ(fileMode(models() / "ggml-small.bin"), 0600u);
    EXPECT_EQ(fileMode(models()), 0700u);
    EXPECT_EQ(hits("ggml-small.bin"), 1);
    EXPECT_EQ(leftovers(), 0u) << "the temporary download is gone";
}

TEST_F(ModelDownloadServiceTest, OnlyCatalogueRowsAreDownloadedOrRemovedAndOnlyOneAtATime) {
    const std::string contents = bytesOfLength(4096, 2);
    const auto model = describe("base", contents);
    files_["ggml-base.bin"] = contents;
    behaviours_["ggml-base.bin"] = [&](httplib::Response& response) {
        server_.waitForRelease();
        response.set_content(contents, "application/octet-stream");
    };
    const auto serving = server_.start();
    auto service = makeService({model, describe("tiny", "tiny bytes")});

    std::vector<LocalModelDescriptor> altered(5, model);
    altered[0].id = "base2";
    altered[1].name = "Base";
    altered[2].filename = "ggml-base-2.bin";
    altered[3].byteCount += 1;
    altered[4].sha256[0] = altered[4].sha256[0] == '0' ? '1' : '0';
    for (const auto& descriptor : altered) {
        service->download(descriptor);
        EXPECT_FALSE(service->activeModelID());
        EXPECT_EQ(service->status(), "Choose a model to download.");
    }

    service->download(model);
    const auto running = service->task();
    waitForRequest("ggml-base.bin");
    service->download(describe("tiny", "tiny bytes"));
    EXPECT_EQ(service->activeModelID(), "base");
    EXPECT_EQ(service->status(), "Downloading Test base · hint…");
    EXPECT_TRUE(service->task() == running);
    service->remove(model); // the model being downloaded is never removed
    server_.release();
    ASSERT_TRUE(finish(*service));
    ASSERT_TRUE(service->installed().contains("base"));

    for (const auto& descriptor : altered) {
        service->remove(descriptor);
        EXPECT_TRUE(std::filesystem::exists(models() / "ggml-base.bin"));
        EXPECT_TRUE(service->installed().contains("base"));
    }
    service->remove(model);
    EXPECT_FALSE(std::filesystem::exists(models() / "ggml-base.bin"));
    EXPECT_FALSE(service->installed().contains("base"));
    service->remove(model); // already gone: no error
    EXPECT_EQ(hits("ggml-tiny.bin"), 0);
}

TEST_F(ModelDownloadServiceTest, FailedDownloadsSaySoAndKeepTheInstalledModel) {
    const std::string contents = bytesOfLength(300'000, 3);
    const auto model = describe("tiny", contents);
    std::string flipped = contents;
    flipped[1000] ^= 0x20;
    struct Case {
        const char* name;
        std::function<void(httplib::Response&)> serve;
        std::string status;
    } cases[] = {
        {"not found", [](httplib::Response& r) { r.status = 404; },
         "The model host returned an unsuccessful response."},
        {"server error", [](httplib::Response& r) { r.status = 503; },
         "The model host returned an unsuccessful response."},
        {"one byte short",
         [&](httplib::Response& r) { r.set_content(contents.substr(1), "application/octet-stream"); },
         "The downloaded model size does not match the publisher's metadata."},
        {"one byte flipped",
         [&](httplib::Response& r) { r.set_content(flipped, "application/octet-stream"); },
         "The downloaded model failed SHA256 verification. Please retry."},
        {"more than announced",
         [&](httplib::Response& r) {
             r.set_content_provider(contents.size() + 1, "application/octet-stream",
                                    [&](size_t offset, size_t, httplib::DataSink& sink) {
                                        const std::string rest = (contents + "!").substr(offset);
                                        return sink.write(rest.data(), rest.size());
                                    });
         },
         "The downloaded model size does not match the publisher's metadata."},
    };
    const auto serving = server_.start();

    // First without any installed model: nothing may appear in the folder.
    for (const auto& c : cases) {
        behaviours_["ggml-tiny.bin"] = c.serve;
        auto service = makeService({model});
        service->download(model);
        ASSERT_TRUE(finish(*service));
        EXPECT_EQ(service->status(), c.status) << c.name;
        EXPECT_EQ(service->failure(), (ModelDownloadService::Failure{"tiny", c.status})) << c.name;
        EXPECT_FALSE(service->activeModelID());
        EXPECT_TRUE(service->installed().empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(models() / "ggml-tiny.bin")) << c.name;
        EXPECT_EQ(leftovers(), 0u) << c.name;
    }

    // Then over an installed model, which stays as it was.
    std::filesystem::create_directories(models());
    writeFile(models() / "ggml-tiny.bin", contents);
    for (const auto& c : cases) {
        behaviours_["ggml-tiny.bin"] = c.serve;
        auto service = makeService({model});
        service->download(model);
        ASSERT_TRUE(finish(*service));
        EXPECT_EQ(service->status(), c.status) << c.name;
        EXPECT_TRUE(readFile(models() / "ggml-tiny.bin") == contents) << c.name;
        EXPECT_TRUE(service->installed().contains("tiny")) << "listed by the verification pass";
    }
}

// The last failure is published with its model until the next download starts; a success or a cancellation
// is no failure.
TEST_F(ModelDownloadServiceTest, TheLastFailureIsKeptUntilTheNextDownload) {
    const std::string contents = bytesOfLength(50'000, 15);
    const auto model = describe("base", contents);
    files_["ggml-base.bin"] = contents;
    behaviours_["ggml-base.bin"] = [](httplib::Response& response) { response.status = 404; };
    const auto serving = server_.start();
    auto service = makeService({model});
    EXPECT_EQ(service->failure(), std::nullopt);
    service->download(model);
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->failure(),
              (ModelDownloadService::Failure{"base", "The model host returned an unsuccessful response."}));

    behaviours_.clear();
    service->download(model);
    EXPECT_EQ(service->failure(), std::nullopt) << "cleared as the next download starts";
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->failure(), std::nullopt);

    service->download(model);
    service->task().cancel();
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->status(), "Download cancelled.");
    EXPECT_EQ(service->failure(), std::nullopt);
}

// A transfer that moves fewer than kStallBytes in one window of the queue's clock stops by itself with a
// message of its own and installs nothing; one that moves enough in a window goes on into the next. The
// server trickles a byte every few milliseconds after its first burst, so that bytes keep coming (no idle
// time-out) but far too few.
TEST_F(ModelDownloadServiceTest, AStalledTransferEndsByItselfAndInstallsNothing) {
    const std::string contents = bytesOfLength(3 * (1 << 20), 16);
    const auto model = describe("small", contents);
    std::atomic<std::size_t> burst = 0;
    behaviours_["ggml-small.bin"] = [&](httplib::Response& response) {
        // Only a transfer that is never stopped meets this: it then fails instead of trickling for ever.
        const auto giveUp = std::chrono::steady_clock::now() + testing_support::kHangLimit;
        response.set_content_provider(contents.size(), "application/octet-stream",
                                      [&, giveUp](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset < burst)
                                              return sink.write(contents.data() + offset, burst - offset);
                                          if (server_.waitForRelease(20ms) ||
                                              std::chrono::steady_clock::now() > giveUp)
                                              return false; // the test is over
                                          return sink.write(contents.data() + offset, 1);
                                      });
    };
    const auto serving = server_.start();
    struct Case {
        const char* name;
        std::size_t burst;
        int windowsPassed; // windows that moved enough before the one that stalls
    } cases[] = {
        {"stalled from the start", 10, 0},
        {"stalled after a first window with enough bytes",
         static_cast<std::size_t>(ModelDownloadService::kStallBytes) + 1000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        burst = c.burst;
        resetHits();
        auto service = makeService({model});
        service->download(model);
        waitForRequest("ggml-small.bin");
        // The burst has arrived when its progress is shown.
        const double burstShown = static_cast<double>(c.burst) / static_cast<double>(contents.size());
        ASSERT_TRUE(queue_.runUntil([&] { return service->progress() >= burstShown - 0.001; }));
        for (int window = 0; window < c.windowsPassed; ++window) {
            queue_.advance(ModelDownloadService::kStallWindow);
            queue_.runUntilIdle(false, 10ms);
            EXPECT_EQ(service->activeModelID(), "small") << "a window with enough bytes goes on";
        }
        queue_.advance(ModelDownloadService::kStallWindow);
        ASSERT_TRUE(finish(*service));
        EXPECT_EQ(service->status(),
                  "The download stalled: less than 1 MiB arrived in 2 minutes. Check your connection and try "
                  "again.");
        EXPECT_EQ(service->failure(), (ModelDownloadService::Failure{"small", service->status()}));
        EXPECT_TRUE(service->installed().empty());
        EXPECT_FALSE(std::filesystem::exists(models() / "ggml-small.bin"));
        EXPECT_EQ(leftovers(), 0u);
        EXPECT_EQ(hits("ggml-small.bin"), 1);
    }
}

TEST_F(ModelDownloadServiceTest, RedirectsAreFollowedOnlyWithinTheHub) {
    const std::string contents = bytesOfLength(70'000, 4);
    const auto model = describe("base", contents);
    files_["file.bin"] = contents;
    const std::string port = std::to_string(server_.port());
    struct Case {
        std::string host;
        bool followed;
    } cases[] = {
        {"hub.localhost", true},      {"cdn.hub.localhost", true}, {"cdn.hf.localhost", true},
        {"hf.localhost", false},      {"127.0.0.1", false},        {"hub.localhost.localhost", false},
        {"evilhub.localhost", false},
    };
    const auto serving = server_.start();
    for (const auto& c : cases) {
        behaviours_["ggml-base.bin"] = [&](httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "http://" + c.host + ":" + port + "/elsewhere/file.bin");
        };
        resetHits();
        std::filesystem::remove_all(models());
        auto service = makeService({model});
        service->download(model);
        ASSERT_TRUE(finish(*service));
        EXPECT_EQ(service->installed().contains("base"), c.followed) << c.host;
        EXPECT_EQ(service->status(), c.followed ? "Test base · hint is ready."
                                                : "The model host returned an unsuccessful response.")
            << c.host;
        EXPECT_EQ(hits("elsewhere/file.bin"), c.followed ? 1 : 0) << "a refused target is never contacted";
    }
    // Another scheme than the hub's is refused even on the hub's own host.
    behaviours_["ggml-base.bin"] = [&](httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "https://hub.localhost:" + port + "/elsewhere/file.bin");
    };
    auto service = makeService({model});
    service->download(model);
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->status(), "The model host returned an unsuccessful response.");
}

TEST_F(ModelDownloadServiceTest, CancellingStopsTheDownloadAtAnyStep) {
    const std::string contents = bytesOfLength(2 * (1 << 20), 5);
    const auto model = describe("medium", contents);
    files_["ggml-medium.bin"] = contents;
    const auto serving = server_.start();

    // Before the task began.
    auto service = makeService({model});
    service->download(model);
    service->task().cancel();
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->status(), "Download cancelled.");
    EXPECT_FALSE(service->task().isValid());

    // During the transfer.
    behaviours_["ggml-medium.bin"] = [&](httplib::Response& response) {
        response.set_content_provider(contents.size(), "application/octet-stream",
                                      [&](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) {
                                              server_.waitForRelease();
                                              return false;
                                          }
                                          return sink.write(contents.data(), 100'000);
                                      });
    };
    service->download(model);
    waitForRequest("ggml-medium.bin");
    service->task().cancel();
    ASSERT_TRUE(finish(*service));
    server_.release();
    EXPECT_EQ(service->status(), "Download cancelled.");
    EXPECT_FALSE(std::filesystem::exists(models() / "ggml-medium.bin"));
    EXPECT_EQ(leftovers(), 0u);

    // While the SHA-256 is checked.
    behaviours_.clear();
    service->setOnChange([&] {
        if (service->status() == "Verifying SHA256…")
            service->task().cancel();
    });
    service->download(model);
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->status(), "Download cancelled.");
    EXPECT_TRUE(service->installed().empty());
    EXPECT_FALSE(std::filesystem::exists(models() / "ggml-medium.bin"));
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(ModelDownloadServiceTest, AFinishedDownloadMovesAcrossFilesystems) {
    // The temporary download lives under the cache folder; on a RAM disk it is another filesystem.
    struct stat shm {
    }, work{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.path().c_str(), &work) != 0 || shm.st_dev == work.st_dev)
        GTEST_SKIP() << "/dev/shm is not another filesystem here";
    char pattern[] = "/dev/shm/lumaret-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path cache = pattern;
    ScopedEnv onRamDisk("XDG_CACHE_HOME", cache.c_str());

    const std::string contents = bytesOfLength(1 << 20, 6);
    const auto model = describe("tiny", contents);
    files_["ggml-tiny.bin"] = contents;
    const auto serving = server_.start();
    auto service = makeService({model});
    service->download(model);
    ASSERT_TRUE(finish(*service));
    EXPECT_EQ(service->status(), "Test tiny · hint is ready.");
    EXPECT_TRUE(readFile(models() / "ggml-tiny.bin") == contents);
    EXPECT_EQ(fileMode(models() / "ggml-tiny.bin"), 0600u);
    EXPECT_TRUE(std::filesystem::is_empty(temporaryFolder()));
    std::filesystem::remove_all(cache);
}

TEST_F(ModelDownloadServiceTest, VerificationListsOnlyModelsThatPassAndTouchesNothing) {
    const std::string tiny = bytesOfLength(5000, 8);
    const std::string base = bytesOfLength(6000, 9);
    const std::string small = bytesOfLength(7000, 10);
    const std::vector<LocalModelDescriptor> catalog = {describe("tiny", tiny), describe("base", base),
                                                       describe("small", small),
                                                       describe("medium", "absent")};
    std::filesystem::create_directories(models());
    writeFile(models() / "ggml-tiny.bin", tiny);
    std::string corrupt = base;
    corrupt[10] ^= 0x01;
    writeFile(models() / "ggml-base.bin", corrupt);
    writeFile(models() / "ggml-small.bin", small.substr(0, 100));

    auto service = makeService(catalog);
    EXPECT_EQ(service->installed(),
              (std::map<std::string, std::filesystem::path>{{"tiny", models() / "ggml-tiny.bin"}}));
    EXPECT_EQ(readFile(models() / "ggml-base.bin"), corrupt) << "a corrupt file is left alone";
    EXPECT_TRUE(std::filesystem::exists(models() / "ggml-small.bin"));

    // Two quick passes: the first never publishes, the second does, once.
    writeFile(models() / "ggml-base.bin", base);
    int finishedPasses = 0;
    bool wasChecking = false;
    service->setOnChange([&] {
        if (wasChecking && !service->isChecking())
            ++finishedPasses;
        wasChecking = service->isChecking();
    });
    service->refresh();
    const auto first = service->verificationTask();
    service->refresh();
    EXPECT_TRUE(first.isCancelled());
    EXPECT_TRUE(service->isChecking());
    EXPECT_TRUE(service->installed().empty());
    ASSERT_TRUE(queue_.runUntil([&] { return first.isDone() && service->verificationTask().isDone(); }));
    EXPECT_EQ(finishedPasses, 1);
    EXPECT_FALSE(service->isChecking());
    EXPECT_EQ(service->installed().size(), 2u);
    EXPECT_TRUE(service->installed().contains("base"));
}

TEST_F(ModelDownloadServiceTest, AModelInstalledDuringAPassStaysListed) {
    // The pass hashes a large model while a small download completes; its merge keeps the download's entry.
    const std::string large = bytesOfLength(48 << 20, 11);
    const std::string small = bytesOfLength(10'000, 12);
    const auto largeModel = describe("large", large);
    const auto smallModel = describe("small", small);
    files_["ggml-small.bin"] = small;
    behaviours_["ggml-small.bin"] = [&](httplib::Response& response) {
        server_.waitForRelease();
        response.set_content(small, "application/octet-stream");
    };
    std::filesystem::create_directories(models());
    writeFile(models() / "ggml-large.bin", large);
    const auto serving = server_.start();
    auto service = makeService({largeModel, smallModel});
    ASSERT_TRUE(service->installed().contains("large"));

    service->download(smallModel);
    waitForRequest("ggml-small.bin");
    service->refresh();
    server_.release();
    ASSERT_TRUE(queue_.runUntil([&] { return !service->activeModelID() && !service->isChecking(); }));
    EXPECT_EQ(service->installed().size(), 2u);
    EXPECT_TRUE(service->installed().contains("small"));
    EXPECT_TRUE(service->installed().contains("large"));
}

TEST_F(ModelDownloadServiceTest, RemovalErrorsReachTheCallerAndKeepTheEntry) {
    const std::string contents = bytesOfLength(2000, 13);
    const auto model = describe("tiny", contents);
    std::filesystem::create_directories(models());
    writeFile(models() / "ggml-tiny.bin", contents);
    auto service = makeService({model});
    ASSERT_TRUE(service->installed().contains("tiny"));
    // Something that cannot be deleted as a file now stands at the model's name.
    std::filesystem::remove(models() / "ggml-tiny.bin");
    std::filesystem::create_directories(models() / "ggml-tiny.bin" / "inside");
    EXPECT_THROW(service->remove(model), platform::SystemError);
    EXPECT_TRUE(service->installed().contains("tiny"));
}

TEST_F(ModelDownloadServiceTest, ADownloadOutlivesTheServiceWithoutCallingBack) {
    // A download that had not begun when the service went ends at once.
    {
        const auto model = describe("base", "never fetched");
        auto service = makeService({model});
        service->download(model);
        const auto task = service->task();
        service.reset();
        ASSERT_TRUE(queue_.runUntil([&] { return task.isDone(); }));
        EXPECT_EQ(hits("ggml-base.bin"), 0);
    }

    const std::string contents = bytesOfLength(50'000, 14);
    const auto model = describe("tiny", contents);
    behaviours_["ggml-tiny.bin"] = [&](httplib::Response& response) {
        server_.waitForRelease();
        response.set_content(contents, "application/octet-stream");
    };
    const auto serving = server_.start();
    auto service = makeService({model});
    int calls = 0;
    service->setOnChange([&] { ++calls; });
    service->download(model);
    const auto task = service->task();
    waitForRequest("ggml-tiny.bin"); // a download that has begun keeps going
    const int before = calls;
    service.reset();
    server_.release();
    ASSERT_TRUE(queue_.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(calls, before);
    EXPECT_TRUE(readFile(models() / "ggml-tiny.bin") == contents);
}

TEST(ModelDownloadServiceFolder, DefaultsToTheModelsFolderInTheDataFolder) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    platform::ManualMainQueue queue;
    ModelDownloadService service(queue);
    EXPECT_EQ(service.directory(), dir / "Vellorquin" / "Models");
    ASSERT_TRUE(queue.runUntil([&] { return !service.isChecking(); }));
    EXPECT_FALSE(std::filesystem::exists(service.directory())) << "construction creates no folder";
}

} // namespace
} // namespace vellorquin
