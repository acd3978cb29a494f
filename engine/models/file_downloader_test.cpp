#include "engine/models/file_downloader.h"
#include "engine/models/retry_policy.h"
#include "platform/crypto.h"
#include "testing/fake_model_hub.h"
#include "testing/temp_dir.h"

#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace corvenna {
namespace {

using testing_support::FakeModelHub;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

using Kind = RemoteFile::ContentID::Kind;

// The identities the hub lists for these bytes: the SHA-256, or the SHA-1 of the git blob form.
RemoteFile::ContentID lfsID(std::string_view bytes) {
    return {Kind::lfsSHA256, platform::crypto::sha256Hex(bytes)};
}
RemoteFile::ContentID blobID(std::string_view bytes) {
    std::string blob = "blob " + std::to_string(bytes.size());
    blob.push_back('\0');
    blob += bytes;
    return {Kind::gitBlobSHA1, platform::crypto::hex(platform::crypto::sha1(blob))};
}

std::string capitals(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The bytes with the one at `at` changed.
std::string withOneByteChanged(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return bytes;
}

// Bytes this thread has read through system calls since it began ("rchar" of /proc/thread-self/io).
std::uint64_t bytesReadByThisThread() {
    std::ifstream io("/proc/thread-self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:")
            return value;
    }
    ADD_FAILURE() << "no rchar in /proc/thread-self/io";
    return 0;
}

class FileDownloaderTest : public ::testing::Test {
protected:
    FileDownloaderTest() {
        hub_.addFile("o/r", "weights.bin", {model_});
        session_.sleeper = [this](std::chrono::duration<double> wait, std::stop_token) {
            waits_.push_back(wait.count());
        };
    }

    platform::HttpRequest request(const std::string& path = "weights.bin") {
        platform::HttpRequest request;
        request.url = hub_.server().url("/o/r/resolve/main/" + path);
        return request;
    }

    std::filesystem::path download(std::int64_t attempts = 1,
                                   DownloadConfig config = DownloadConfig::defaults(),
                                   std::int64_t expected = -2, std::stop_token stop = {}) {
        return FileDownloader::download(request(), "weights.bin",
                                        expected == -2 ? static_cast<std::int64_t>(model_.size()) : expected,
                                        listed_, partial_, progress_, attempts, 1.0, config, &session_, stop);
    }

    std::vector<FakeModelHub::Seen> fileRequests() { return hub_.seen("/o/r/resolve/"); }

    testing_support::NoProxyEnvironment noProxy_;
    const std::string model_ = pattern(100'000);
    std::optional<RemoteFile::ContentID> listed_ = lfsID(model_);
    FakeModelHub hub_;
    HubSession session_;
    std::vector<double> waits_;
    std::vector<std::int64_t> reported_;
    ByteProgressCallback progress_ = [this](std::int64_t bytes, std::int64_t) { reported_.push_back(bytes); };
    TempDir folder_;
    const std::filesystem::path partial_ = folder_ / "weights.bin.partial";
    const std::filesystem::path side_ = folder_ / "weights.bin.partial.etag";
};

TEST_F(FileDownloaderTest, FreshDownloadIsValidatedAndLeavesNoSideFile) {
    const auto serving = hub_.start();
    EXPECT_EQ(download(), partial_);
    EXPECT_TRUE(readFile(partial_) == model_);
    EXPECT_FALSE(std::filesystem::exists(side_));
    ASSERT_FALSE(reported_.empty());
    EXPECT_EQ(reported_.back(), 100'000);
    EXPECT_TRUE(std::is_sorted(reported_.begin(), reported_.end()));
    EXPECT_EQ(fileRequests().at(0).headers.count("Range"), 0u);
}

struct ResumeCase {
    const char* name;
    std::string validator;                     // in the side file
    std::function<void(FakeModelHub&)> answer; // scripts the server
    std::optional<std::string> rangeSent;
    std::size_t requests;
};

TEST_F(FileDownloaderTest, ResumesAPartialFileOnlyWhereItMayContinue) {
    const std::string prefix = model_.substr(0, 40'000);
    const ResumeCase cases[] = {
        {"206 from the partial size is appended", "\"etag-1\"", nullptr, "bytes=40000-", 1},
        {"200 restarts the file", "\"etag-old\"", nullptr, "bytes=40000-", 1},
        {"206 at another offset restarts from zero", "\"etag-1\"",
         [&](FakeModelHub& hub) {
             hub.script("weights.bin", [&](const httplib::Request& request, httplib::Response& response) {
                 const_cast<httplib::Request&>(request).ranges.clear();
                 response.status = 206;
                 response.set_header("Content-Range", "bytes 0-99999/100000");
                 response.set_content(model_, "application/octet-stream");
             });
         },
         "bytes=40000-", 2},
        {"416 clears the partial file and the next attempt starts over", "\"etag-1\"",
         [](FakeModelHub& hub) {
             hub.script("weights.bin",
                        [](const httplib::Request&, httplib::Response& response) { response.status = 416; });
         },
         "bytes=40000-", 2},
    };
    const auto serving = hub_.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub_.clearSeen();
        writeFile(partial_, prefix);
        writeFile(side_, c.validator + "\n");
        if (c.answer)
            c.answer(hub_);
        EXPECT_EQ(download(2), partial_);
        EXPECT_TRUE(readFile(partial_) == model_) << "the file differs from the model";
        EXPECT_FALSE(std::filesystem::exists(side_));
        const auto requests = fileRequests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].headers.count("Range") ? std::optional(requests[0].headers.at("Range"))
                                                     : std::nullopt,
                  c.rangeSent);
        EXPECT_EQ(requests[0].headers.at("If-Range"), c.validator);
        if (c.requests > 1) {
            EXPECT_EQ(requests[1].headers.count("Range"), 0u);
        }
    }
}

struct PartialCase {
    const char* name;
    std::optional<std::string> partial;
    std::optional<std::string> validator;
    std::int64_t expected;
    std::size_t requests;
    bool rangeSent;
};

TEST_F(FileDownloaderTest, ChoosesWhereToStartFromWhatIsOnDisk) {
    const PartialCase cases[] = {
        {"complete partial file is taken without a request", model_, "\"etag-1\"", 100'000, 0, false},
        {"larger partial file starts over", model_ + "extra", "\"etag-1\"", 100'000, 1, false},
        {"partial file without side file starts over", model_.substr(0, 10), std::nullopt, 100'000, 1, false},
        {"empty validator starts over", model_.substr(0, 10), "", 100'000, 1, false},
        {"unknown size always resumes", model_.substr(0, 10), "\"etag-1\"", 0, 1, true},
    };
    const auto serving = hub_.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub_.clearSeen();
        std::filesystem::remove(partial_);
        std::filesystem::remove(side_);
        if (c.partial)
            writeFile(partial_, *c.partial);
        if (c.validator)
            writeFile(side_, *c.validator);
        EXPECT_EQ(download(1, DownloadConfig::defaults(), c.expected), partial_);
        EXPECT_TRUE(readFile(partial_) == model_);
        EXPECT_FALSE(std::filesystem::exists(side_));
        const auto requests = fileRequests();
        ASSERT_EQ(requests.size(), c.requests);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].headers.count("Range") == 1, c.rangeSent);
        }
    }
}

struct RejectCase {
    const char* name;
    FakeModelHub::Script answer;
    std::string reason;
};

TEST_F(FileDownloaderTest, RejectsHtmlAndWrongSizesAndRemovesThem) {
    const RejectCase cases[] = {
        {"HTML content type",
         [](const httplib::Request&, httplib::Response& response) {
             response.set_content("not a page really", "Text/HTML; charset=utf-8");
         },
         "server returned Content-Type: text/html; charset=utf-8"},
        {"HTML body",
         [](const httplib::Request&, httplib::Response& response) {
             response.set_content("\n  <!DOCTYPE html><html>Rate limited</html>", "application/octet-stream");
         },
         "response body begins with HTML markup"},
        {"wrong size",
         [](const httplib::Request&, httplib::Response& response) {
             response.set_content("short", "application/octet-stream");
         },
         "size mismatch (expected 100000 bytes, got 5)"},
        {"empty body",
         [](const httplib::Request&, httplib::Response& response) {
             response.set_content("", "application/octet-stream");
         },
         "empty file"},
    };
    const auto serving = hub_.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub_.script("weights.bin", c.answer);
        try {
            download(1);
            FAIL() << "accepted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
            EXPECT_EQ(e.detail(), c.reason);
            EXPECT_TRUE(RetryPolicy::isRetryable(std::current_exception()));
        }
        EXPECT_FALSE(std::filesystem::exists(partial_));
        EXPECT_FALSE(std::filesystem::exists(side_));
    }
    // With attempts left, the next one gets the real file.
    hub_.script("weights.bin", cases[2].answer);
    EXPECT_EQ(download(2), partial_);
    EXPECT_EQ(waits_, std::vector<double>{1.0});
}

struct ContentCase {
    const char* name;
    std::optional<RemoteFile::ContentID> listed;
    std::int64_t expected; // -2: the model's size
    bool served;           // the model as it is, else with one byte changed
    std::optional<std::string> refusal;
};

TEST_F(FileDownloaderTest, RefusesAndRemovesABodyThatIsNotTheListedContent) {
    const std::string changed = withOneByteChanged(model_, 77'777);
    const ContentCase cases[] = {
        {"listed SHA-256", lfsID(model_), -2, true, std::nullopt},
        {"listed SHA-256 in capitals", RemoteFile::ContentID{Kind::lfsSHA256, capitals(lfsID(model_).hex)},
         -2, true, std::nullopt},
        {"a changed byte under the SHA-256", lfsID(model_), -2, false,
         "SHA-256 mismatch (expected " + lfsID(model_).hex + ", got " + lfsID(changed).hex + ")"},
        {"listed git blob id", blobID(model_), -2, true, std::nullopt},
        {"a changed byte under the git blob id", blobID(model_), -2, false,
         "git blob SHA-1 mismatch (expected " + blobID(model_).hex + ", got " + blobID(changed).hex + ")"},
        {"a wrong git blob id", blobID("other"), -2, true,
         "git blob SHA-1 mismatch (expected " + blobID("other").hex + ", got " + blobID(model_).hex + ")"},
        {"git blob id without a listed size", blobID(model_), 0, true, std::nullopt},
        {"a changed byte under a git blob id without a listed size", blobID(model_), 0, false,
         "git blob SHA-1 mismatch (expected " + blobID(model_).hex + ", got " + blobID(changed).hex + ")"},
        {"no identity listed", std::nullopt, -2, false, std::nullopt},
    };
    const auto serving = hub_.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listed_ = c.listed;
        if (!c.served) {
            hub_.script("weights.bin", [&](const httplib::Request&, httplib::Response& response) {
                response.set_content(changed, "application/octet-stream");
            });
        }
        try {
            EXPECT_EQ(download(1, DownloadConfig::defaults(), c.expected), partial_);
            EXPECT_FALSE(c.refusal) << "accepted";
            EXPECT_TRUE(readFile(partial_) == (c.served ? model_ : changed));
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
            EXPECT_EQ(e.detail(), c.refusal.value_or("(accepted)"));
            EXPECT_FALSE(std::filesystem::exists(partial_));
            EXPECT_FALSE(std::filesystem::exists(side_));
        }
        std::filesystem::remove(partial_);
    }
}

TEST_F(FileDownloaderTest, TheDigestCoversTheBytesOnDiskBeforeAResume) {
    // A partial file whose kept bytes were damaged: the rest arrives as it should, yet the whole is refused
    // and the next attempt starts over.
    const auto serving = hub_.start();
    writeFile(partial_, withOneByteChanged(model_.substr(0, 40'000), 123));
    writeFile(side_, "\"etag-1\"");
    EXPECT_EQ(download(2), partial_);
    EXPECT_TRUE(readFile(partial_) == model_);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.at("Range"), "bytes=40000-");
    EXPECT_EQ(requests[1].headers.count("Range"), 0u);
    EXPECT_EQ(waits_, std::vector<double>{1.0});

    // A complete partial file of the right size but other content is not taken without a request.
    hub_.clearSeen();
    writeFile(partial_, withOneByteChanged(model_, 99'999));
    writeFile(side_, "\"etag-1\"");
    EXPECT_EQ(download(1), partial_);
    EXPECT_TRUE(readFile(partial_) == model_);
    EXPECT_EQ(fileRequests().size(), 1u);
}

// A cancel ends the hashing of the bytes already on disk before it reads them all, whether they are to be
// resumed or make the whole file, and leaves them with their validator for a later run.
TEST_F(FileDownloaderTest, ACancelEndsTheHashOfTheBytesOnDiskAndKeepsThem) {
    const auto serving = hub_.start();
    constexpr std::int64_t kOnDisk = 64 << 20; // sparse: no disk space, yet every byte is read to hash it
    struct Case {
        const char* name;
        std::int64_t expectedSize;
    };
    const Case cases[] = {{"a partial file to resume", kOnDisk + 1000},
                          {"a partial file of the whole size", kOnDisk}};
    std::stop_source stop;
    stop.request_stop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(partial_, "");
        std::filesystem::resize_file(partial_, kOnDisk);
        writeFile(side_, "\"etag-1\"");
        const std::uint64_t before = bytesReadByThisThread();
        try {
            download(1, DownloadConfig::defaults(), c.expectedSize, stop.get_token());
            FAIL() << "not cancelled";
        } catch (...) {
            EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
        }
        EXPECT_LT(bytesReadByThisThread() - before, static_cast<std::uint64_t>(kOnDisk / 8));
        ASSERT_TRUE(std::filesystem::exists(partial_));
        EXPECT_EQ(std::filesystem::file_size(partial_), static_cast<std::uintmax_t>(kOnDisk));
        EXPECT_EQ(readFile(side_), "\"etag-1\"");
    }
    EXPECT_TRUE(fileRequests().empty());
}

TEST_F(FileDownloaderTest, StallKeepsTheBytesAndTheNextAttemptResumes) {
    hub_.script("weights.bin", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("ETag", "W/\"weak\"");
        response.set_header("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
        response.set_content_provider(model_.size(), "application/octet-stream",
                                      [this](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) {
                                              hub_.server().waitForRelease();
                                              return false;
                                          }
                                          return sink.write(model_.data(), 30'000);
                                      });
    });
    const auto serving = hub_.start();
    DownloadConfig config;
    config.minStallBytes = 40'000; // the first window sees 30,000 bytes: too few
    config.stallWindow = 1.0;
    try {
        download(1, config);
        FAIL() << "no stall";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::stalled);
        EXPECT_STREQ(e.what(),
                     "Download of weights.bin stalled (no meaningful progress for 1s); cancelled for retry.");
    }
    hub_.server().release();
    EXPECT_EQ(readFile(partial_), model_.substr(0, 30'000));
    // A weak ETag is no validator: Last-Modified is kept instead.
    EXPECT_EQ(readFile(side_), "Wed, 21 Oct 2015 07:28:00 GMT");

    hub_.clearSeen();
    EXPECT_EQ(download(1), partial_);
    EXPECT_TRUE(readFile(partial_) == model_);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("Range"), "bytes=30000-");
    EXPECT_EQ(requests[0].headers.at("If-Range"), "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_EQ(reported_.front(), 30'000); // progress counts the resumed prefix
}

TEST_F(FileDownloaderTest, ReplyWithoutValidatorRemovesTheSideFile) {
    hub_.script("weights.bin", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(model_.size(), "application/octet-stream",
                                      [this](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write(model_.data(), 1000);
                                          return false;
                                      });
    });
    const auto serving = hub_.start();
    writeFile(side_, "\"stale\"");
    EXPECT_THROW(download(1), platform::HttpError);
    EXPECT_FALSE(std::filesystem::exists(side_));
}

TEST_F(FileDownloaderTest, CancellationEndsTheTransferAndKeepsThePartialFile) {
    hub_.script("weights.bin", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(model_.size(), "application/octet-stream",
                                      [this](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) {
                                              hub_.server().waitForRelease();
                                              return false;
                                          }
                                          return sink.write(model_.data(), 5000);
                                      });
    });
    const auto serving = hub_.start();
    std::stop_source stop;
    progress_ = [&](std::int64_t bytes, std::int64_t) {
        if (bytes >= 5000)
            stop.request_stop();
    };
    try {
        download(4, DownloadConfig::defaults(), -2, stop.get_token());
        FAIL() << "not cancelled";
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    hub_.server().release();
    EXPECT_EQ(readFile(partial_), model_.substr(0, 5000));
    EXPECT_TRUE(waits_.empty());
}

TEST_F(FileDownloaderTest, RateLimitHonoursRetryAfterThenResumes) {
    hub_.script("weights.bin", [](const httplib::Request& request, httplib::Response& response) {
        const_cast<httplib::Request&>(request).ranges.clear(); // the error page is not a part of the file
        response.status = 503;
        response.set_header("Retry-After", "30");
        response.set_content("busy", "text/plain");
    });
    const auto serving = hub_.start();
    writeFile(partial_, model_.substr(0, 20'000));
    writeFile(side_, "\"etag-1\"");
    EXPECT_EQ(download(4), partial_);
    EXPECT_EQ(waits_, std::vector<double>{30.0});
    EXPECT_TRUE(readFile(partial_) == model_);
    const auto requests = fileRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers.at("Range"), "bytes=20000-");
}

struct StatusCase {
    int status;
    std::string message;
    bool retryable;
};

TEST_F(FileDownloaderTest, UnexpectedStatusesFailWithTheirMessages) {
    const StatusCase cases[] = {
        {429, "Hugging Face rate limit encountered: Rate limited while downloading weights.bin (HTTP 429)",
         true},
        {404, "Failed to download weights.bin: The server answered with HTTP status 404.", false},
        {500, "Failed to download weights.bin: The server answered with HTTP status 500.", true},
    };
    const auto serving = hub_.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        hub_.script("weights.bin", [&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content("no", "text/plain");
        });
        try {
            download(1);
            FAIL();
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(RetryPolicy::isRetryable(std::current_exception()), c.retryable);
        }
    }
}

TEST_F(FileDownloaderTest, OfflineModeTouchesNothing) {
    const auto serving = hub_.start();
    writeFile(partial_, "abc");
    HFClient::setOfflineMode(true);
    try {
        download(4);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Corvenna offline mode: download(weights.bin) blocked");
    }
    try {
        FileDownloader::fetchData(request(), "vocab", 4, 1.0, &session_);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Corvenna offline mode: fetchFile(vocab) blocked");
    }
    HFClient::setOfflineMode(false);
    EXPECT_EQ(readFile(partial_), "abc");
    EXPECT_TRUE(hub_.seen().empty());
}

TEST_F(FileDownloaderTest, FetchDataChecksTheBody) {
    hub_.addFile("o/r", "vocab.json", {"{\"a\":1}"});
    hub_.script("vocab.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html>busy</html>", "text/plain");
    });
    const auto serving = hub_.start();
    EXPECT_EQ(FileDownloader::fetchData(request("vocab.json"), "vocab", 2, 1.0, &session_), "{\"a\":1}");
    EXPECT_EQ(waits_, std::vector<double>{1.0});
}

} // namespace
} // namespace corvenna
