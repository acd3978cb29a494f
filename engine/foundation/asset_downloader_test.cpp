#include "engine/foundation/asset_downloader.h"
#include "platform/log_sinks.h"
#include "platform/paths.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace corvenna {
namespace {

namespace sinks = platform::log_sinks;
using testing_support::fileMode;
using testing_support::LocalHttpServer;
using testing_support::NoProxyEnvironment;
using testing_support::readFile;
using testing_support::RefusingPort;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kLexicon = "{\"hello\": \"h@l'oU\"}\n";

// A local server with a few files, a private cache folder (where the temporary downloads go), no proxy, and
// every log entry of the test.
class AssetDownloaderTest : public ::testing::Test {
protected:
    AssetDownloaderTest() {
        server_.routes().Get("/lexicon.json", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content(kLexicon, "application/json");
        });
        server_.routes().Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_redirect("/lexicon.json");
        });
        server_.routes().Get("/empty", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content("", "application/octet-stream");
        });
        server_.routes().Get(R"(/status/(\d+))",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 ++requests_;
                                 response.status = std::stoi(request.matches[1]);
                                 response.set_content("refused", "text/plain");
                             });
        server_.routes().Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            server_.waitForRelease();
            response.set_content(kLexicon, "application/json");
        });
        serving_ = server_.start();
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
        AppLogger::setMirrorsToConsole(false);
    }
    ~AssetDownloaderTest() override {
        AppLogger::setMinimumLevel(savedLogging_.minimumLevel);
        AppLogger::setMirrorsToConsole(savedLogging_.mirrorsToConsole);
    }

    AssetDownloader::Descriptor descriptor(std::string path, std::filesystem::path destination,
                                           bool skipIfExists, bool asFile) const {
        AssetDownloader::Descriptor d;
        d.description = "lexicon";
        d.remoteURL = server_.url(path);
        d.destinationPath = std::move(destination);
        d.skipIfExists = skipIfExists;
        d.transferMode = asFile ? AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)
                                : AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter);
        return d;
    }

    std::vector<std::string> logLines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::vector<std::filesystem::path> temporaryFiles() const {
        std::vector<std::filesystem::path> files;
        const auto folder = platform::paths::temporaryFolder();
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            files.push_back(entry.path());
        return files;
    }

    TempDir dir_;
    TempDir cache_;
    ScopedEnv cacheHome_{"XDG_CACHE_HOME", cache_.path().c_str()};
    NoProxyEnvironment noProxy_;
    LocalHttpServer server_;
    std::atomic<int> requests_{0};
    AppLogger logger_{"Kokoro"};
    AssetDownloader::Session session_;

private:
    AppLogger::Configuration savedLogging_ = AppLogger::configuration();
    std::mutex mutex_;
    std::vector<std::string> lines_;
    sinks::ScopedSystemLogSink sink_{[this](const sinks::SystemLogEntry& entry) {
        std::lock_guard lock(mutex_);
        const char* level = entry.type == sinks::SystemLogType::debug  ? "debug "
                            : entry.type == sinks::SystemLogType::info ? "info "
                                                                       : "other ";
        lines_.push_back(level + entry.message);
    }};
    LocalHttpServer::Serving serving_; // last: the server stops before anything its handlers read goes
};

TEST_F(AssetDownloaderTest, DownloadsIntoNewFoldersInBothModes) {
    for (const bool asFile : {false, true}) {
        SCOPED_TRACE(asFile ? "file mode" : "data mode");
        const auto destination = dir_ / (asFile ? "file" : "data") / "nested" / "lexicon.json";
        const auto result = AssetDownloader::ensure(descriptor("/lexicon.json", destination, true, asFile),
                                                    session_, logger_);
        EXPECT_EQ(result, destination);
        EXPECT_EQ(readFile(destination), kLexicon);
        EXPECT_EQ(fileMode(destination), 0600U);
        EXPECT_TRUE(temporaryFiles().empty());
    }
    EXPECT_EQ(requests_.load(), 2);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "info Downloading lexicon\u2026");
    EXPECT_EQ(lines[1], "info Cached lexicon at " + (dir_ / "data" / "nested" / "lexicon.json").string());
    EXPECT_EQ(lines[3], "info Cached lexicon at " + (dir_ / "file" / "nested" / "lexicon.json").string());
}

TEST_F(AssetDownloaderTest, AnExistingFileIsTakenWithoutAnyRequestWhenAsked) {
    RefusingPort down;
    writeFile(dir_ / "lexicon.json", "kept");
    auto d = descriptor("/lexicon.json", dir_ / "lexicon.json", true, false);
    d.remoteURL = down.url("/lexicon.json");
    EXPECT_EQ(AssetDownloader::ensure(d, session_, logger_), dir_ / "lexicon.json");
    EXPECT_EQ(readFile(dir_ / "lexicon.json"), "kept");
    EXPECT_TRUE(logLines().empty());
}

TEST_F(AssetDownloaderTest, AnExistingFileIsReplacedWhenNotSkipped) {
    for (const bool asFile : {false, true}) {
        SCOPED_TRACE(asFile ? "file mode" : "data mode");
        writeFile(dir_ / "lexicon.json", "old bytes");
        AssetDownloader::ensure(descriptor("/lexicon.json", dir_ / "lexicon.json", false, asFile), session_,
                                logger_);
        EXPECT_EQ(readFile(dir_ / "lexicon.json"), kLexicon);
    }
    // A folder in the way is replaced by the downloaded file.
    std::filesystem::create_directories(dir_ / "folder" / "inside");
    AssetDownloader::ensure(descriptor("/lexicon.json", dir_ / "folder", false, true), session_, logger_);
    EXPECT_EQ(readFile(dir_ / "folder"), kLexicon);
    EXPECT_EQ(requests_.load(), 3);
}

TEST_F(AssetDownloaderTest, RepliesOutsideSuccessAreRefusedAndLeaveTheDestination) {
    struct Case {
        int status;
        bool asFile;
    };
    const Case cases[] = {{404, false}, {404, true}, {304, false}, {304, true}, {500, false}, {204, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "status " << c.status << (c.asFile ? ", file mode" : ", data mode"));
        writeFile(dir_ / "lexicon.json", "previous");
        const auto d =
            descriptor("/status/" + std::to_string(c.status), dir_ / "lexicon.json", false, c.asFile);
        if (c.status == 204) {
            // 204 is a success: its empty body becomes the file.
            AssetDownloader::ensure(d, session_, logger_);
            EXPECT_EQ(readFile(dir_ / "lexicon.json"), "");
            continue;
        }
        try {
            AssetDownloader::ensure(d, session_, logger_);
            ADD_FAILURE() << "accepted";
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.what(), "Unexpected response (status " + std::to_string(c.status) +
                                        ") while downloading lexicon");
            EXPECT_EQ(error.statusCode(), c.status);
            EXPECT_EQ(error.description(), "lexicon");
        }
        EXPECT_EQ(readFile(dir_ / "lexicon.json"), "previous");
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

TEST_F(AssetDownloaderTest, RedirectsFollowTheSession) {
    const auto followed =
        AssetDownloader::ensure(descriptor("/moved", dir_ / "a.json", true, false), session_, logger_);
    EXPECT_EQ(readFile(followed), kLexicon);

    AssetDownloader::Session strict;
    strict.redirects = platform::RedirectPolicy::refuse();
    try {
        AssetDownloader::ensure(descriptor("/moved", dir_ / "b.json", true, true), strict, logger_);
        ADD_FAILURE() << "a refused redirect was accepted";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 302);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "b.json"));
}

TEST_F(AssetDownloaderTest, TransportFailuresAreThrownUnchanged) {
    RefusingPort down;
    auto d = descriptor("/lexicon.json", dir_ / "lexicon.json", false, true);
    d.remoteURL = down.url("/lexicon.json");
    try {
        AssetDownloader::ensure(d, session_, logger_);
        ADD_FAILURE() << "a refused connection succeeded";
    } catch (const platform::HttpError& error) {
        EXPECT_EQ(error.kind(), platform::HttpErrorKind::cannotConnect);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "lexicon.json"));
    EXPECT_TRUE(temporaryFiles().empty());

    std::stop_source stop;
    stop.request_stop();
    try {
        AssetDownloader::ensure(descriptor("/stall", dir_ / "lexicon.json", false, false), session_, logger_,
                                stop.get_token());
        ADD_FAILURE() << "a cancelled download succeeded";
    } catch (const platform::HttpError& error) {
        EXPECT_EQ(error.kind(), platform::HttpErrorKind::cancelled);
    }

    AssetDownloader::Session impatient;
    impatient.idleTimeout = std::chrono::milliseconds(200);
    try {
        AssetDownloader::fetchData(server_.url("/stall"), "lexicon", impatient, logger_);
        ADD_FAILURE() << "a stalled reply succeeded";
    } catch (const platform::HttpError& error) {
        EXPECT_EQ(error.kind(), platform::HttpErrorKind::timedOut);
    }
}

TEST_F(AssetDownloaderTest, AFolderThatCannotBeMadeFailsBeforeAnythingIsLoggedOrFetched) {
    writeFile(dir_ / "blocker", "a file where a folder should be");
    EXPECT_THROW(
        AssetDownloader::ensure(descriptor("/lexicon.json", dir_ / "blocker" / "lexicon.json", true, false),
                                session_, logger_),
        platform::Error);
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(requests_.load(), 0);
}

TEST_F(AssetDownloaderTest, WriterAndMoverFailuresAreThrown) {
    auto d = descriptor("/lexicon.json", dir_ / "lexicon.json", false, false);
    d.transferMode = AssetDownloader::TransferMode::data(
        [](std::string_view, const std::filesystem::path&) { throw std::runtime_error("disk full"); });
    EXPECT_THROW(
        {
            try {
                AssetDownloader::ensure(d, session_, logger_);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);

    std::filesystem::path handedOver;
    d.transferMode = AssetDownloader::TransferMode::file(
        [&](const std::filesystem::path& temporary, const std::filesystem::path& destination) {
            handedOver = temporary;
            EXPECT_EQ(readFile(temporary), kLexicon);
            EXPECT_EQ(destination, dir_ / "lexicon.json");
            throw std::runtime_error("no room");
        });
    EXPECT_THROW(AssetDownloader::ensure(d, session_, logger_), std::runtime_error);
    EXPECT_FALSE(handedOver.empty());
    EXPECT_FALSE(std::filesystem::exists(handedOver)) << "the temporary file is removed";
    EXPECT_FALSE(std::filesystem::exists(dir_ / "lexicon.json"));
    for (const auto& line : logLines())
        EXPECT_EQ(line.find("Cached"), std::string::npos) << line;
}

TEST(AssetDownloaderDefaults, AFailedMoveKeepsThePreviousFile) {
    TempDir dir;
    writeFile(dir / "lexicon.json", "previous");
    EXPECT_THROW(AssetDownloader::defaultFileMover(dir / "gone.download", dir / "lexicon.json"),
                 platform::Error);
    EXPECT_EQ(readFile(dir / "lexicon.json"), "previous");

    writeFile(dir / "new.download", "new");
    AssetDownloader::defaultFileMover(dir / "new.download", dir / "lexicon.json");
    EXPECT_EQ(readFile(dir / "lexicon.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.download"));

    AssetDownloader::defaultDataWriter("written", dir / "data.json");
    EXPECT_EQ(readFile(dir / "data.json"), "written");
    EXPECT_EQ(fileMode(dir / "data.json"), 0600U);
}

TEST_F(AssetDownloaderTest, FetchDataReturnsTheBodyAndStoresNothing) {
    EXPECT_EQ(AssetDownloader::fetchData(server_.url("/lexicon.json"), "lexicon", session_, logger_),
              kLexicon);
    EXPECT_EQ(AssetDownloader::fetchData(server_.url("/empty"), "empty file", session_, logger_), "");
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "debug Fetching lexicon from " + server_.url("/lexicon.json"));

    try {
        AssetDownloader::fetchData(server_.url("/status/503"), "voice list", session_, logger_);
        ADD_FAILURE() << "a 503 was accepted";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_STREQ(error.what(), "Unexpected response (status 503) while downloading voice list");
    }

    AssetDownloader::Session small;
    small.maximumResponseBytes = 4;
    EXPECT_THROW(AssetDownloader::fetchData(server_.url("/lexicon.json"), "lexicon", small, logger_),
                 platform::HttpError);
}

} // namespace
} // namespace corvenna
