#include "engine/models/download_types.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DownloadConfig, Defaults) {
    const auto config = DownloadConfig::defaults();
    EXPECT_EQ(config.timeout, 1800);
    EXPECT_EQ(config.minStallBytes, 1048576);
    EXPECT_EQ(config.stallWindow, 120);
    EXPECT_EQ(config.maxConcurrentFiles, 4);
}

struct MessageCase {
    DownloadError error;
    DownloadError::Kind kind;
    std::string message;
};

TEST(DownloadError, Messages) {
    const MessageCase cases[] = {
        {DownloadError::rateLimited(429, "Rate limited while downloading a.bin (HTTP 429)"),
         DownloadError::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while downloading a.bin (HTTP 429)"},
        {DownloadError::downloadFailed("a.bin", std::make_exception_ptr(HttpStatusError(404))),
         DownloadError::Kind::downloadFailed,
         "Failed to download a.bin: The server answered with HTTP status 404."},
        {DownloadError::downloadFailed("b.bin",
                                       std::make_exception_ptr(DownloadError::modelNotFound("b.bin"))),
         DownloadError::Kind::downloadFailed, "Failed to download b.bin: Model file not found: b.bin"},
        {DownloadError::modelNotFound("Encoder.mlmodelc"), DownloadError::Kind::modelNotFound,
         "Model file not found: Encoder.mlmodelc"},
        {DownloadError::htmlErrorResponse("", "<html>"), DownloadError::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("a.bin", "empty file"), DownloadError::Kind::invalidArtifact,
         "Downloaded artifact for a.bin is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("a.bin", 120.9), DownloadError::Kind::stalled,
         "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("a.bin", 120), DownloadError::Kind::stalled,
         "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::networkDisabled("download(vad)"), DownloadError::Kind::networkDisabled,
         "Corvenna offline mode: download(vad) blocked"},
        {DownloadError::modelMissing("vad", {}), DownloadError::Kind::modelMissing,
         "Corvenna offline mode: required models missing for vad: "},
        {DownloadError::modelMissing("vad", {"a", "b"}), DownloadError::Kind::modelMissing,
         "Corvenna offline mode: required models missing for vad: a, b"},
        {DownloadError::invalidResponse(), DownloadError::Kind::invalidResponse,
         "Received an invalid response from Hugging Face."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.kind(), c.kind);
    }
}

} // namespace
} // namespace corvenna
