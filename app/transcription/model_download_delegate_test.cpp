#include "app/transcription/model_download_delegate.h"

#include <gtest/gtest.h>
#include <vector>

namespace vellorquin {
namespace {

TEST(ModelDownloadDelegate, FollowsRedirectsOnlyWithinTheHubOverHttps) {
    const ModelDownloadDelegate delegate({}, std::nullopt, WhisperModelHub::defaults());
    struct Case {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin", true},
        {"https://HuggingFace.CO/file", true},
        {"https://cdn-lfs.huggingface.co/repos/ab/cd/file", true},
        {"https://cas-bridge.xethub.hf.co/xet-bridge/file", true},
        {"https://hf.co/file", false}, // the short domain itself
        {"http://cdn-lfs.huggingface.co/file", false},
        {"HTTPS://huggingface.co/file", false}, // the scheme is compared exactly
        {"https://evilhuggingface.co/file", false},
        {"https://huggingface.co.example.com/file", false},
        {"https://evilhf.co/file", false},
        {"https://example.com/file", false},
        {"ftp://huggingface.co/file", false},
        {"/relative/file", false},
        {"https:/no-host", false},
    };
    for (const auto& c : cases) {
        const auto url = platform::Url::parse(c.target);
        ASSERT_TRUE(url) << c.target;
        EXPECT_EQ(delegate.allowsRedirect(*url), c.allowed) << c.target;
    }
}

TEST(ModelDownloadDelegate, StopsATransferThatOutgrowsTheLimitBeforeReportingIt) {
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t written, expected;
        bool stopped;
    } cases[] = {
        {100, 50, 100, false}, {100, 100, -1, false},
        {100, 50, 101, true},  {100, 101, -1, true},
        {100, 101, 101, true}, {std::nullopt, 1'000'000'000'000, 2'000'000'000'000, false},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> reported;
        ModelDownloadDelegate delegate([&](std::int64_t total) { reported.push_back(total); }, c.limit,
                                       WhisperModelHub::defaults());
        delegate.didWriteData(c.written, c.written, c.expected);
        EXPECT_EQ(delegate.stoppedByLimit(), c.stopped) << c.written << "/" << c.expected;
        EXPECT_EQ(delegate.transferStopToken().stop_requested(), c.stopped);
        EXPECT_EQ(reported, c.stopped ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{c.written});
    }
}

} // namespace
} // namespace vellorquin
