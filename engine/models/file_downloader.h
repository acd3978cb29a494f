#pragma once

#include "engine/models/download_types.h"
#include "engine/models/hf_client.h"
#include "engine/models/hf_tree_lister.h"
#include "engine/models/progress_reporter.h"
#include "platform/http.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvenna {

// Brings one repository file to disk: streamed into a partial file that survives attempts and runs, resumed
// from the bytes already there (with the validator kept beside it in "<partial>.etag"), watched for stalls,
// validated against its listed size and content identity, and retried on transient failures. Calls block;
// `stop` cancels.
class FileDownloader {
public:
    FileDownloader() = delete;

    // Returns the complete, validated partial file; the caller moves it into place. `request` carries the
    // URL, time-out and any authorization; `path` names the file in messages and retries; an expected size
    // below 1 means unknown. With a listed content identity the bytes are hashed as they are written (the
    // SHA-256, or the SHA-1 of the git blob form), and a file whose digest differs is removed with
    // DownloadError::invalidArtifact. Without a partial file a fresh one in the per-user temporary folder is
    // used.
    static std::filesystem::path
    download(const platform::HttpRequest& request, const std::string& path, std::int64_t expectedSize,
             const std::optional<RemoteFile::ContentID>& contentID,
             std::optional<std::filesystem::path> partialFile, const ByteProgressCallback& onProgress,
             std::int64_t maxAttempts, double minBackoff, const DownloadConfig& config,
             const HubSession* configuration = nullptr, std::stop_token stop = {});

    // A small file held in memory, with the same status and content checks and the same retries.
    static std::string fetchData(const platform::HttpRequest& request, const std::string& description,
                                 std::int64_t maxAttempts, double minBackoff,
                                 const HubSession* configuration = nullptr, std::stop_token stop = {});

    // One streamed request into the partial file: a 206 whose Content-Range starts at `resumeOffset` is
    // appended, any other 2xx replaces the file, other replies leave it alone and are returned. A transfer
    // that moves fewer than minStallBytes in one stall window is cancelled with DownloadError::stalled.
    // `onResponse` sees each reply's status and headers before the body, `onBytes` each piece of a 2xx body
    // once it is in the file.
    static platform::HttpResponse
    streamDownload(const platform::HttpRequest& request, const std::filesystem::path& partialFile,
                   std::int64_t resumeOffset, const std::string& path, std::int64_t minStallBytes,
                   double stallWindow, const HubSession& session, const ByteProgressCallback& onProgress,
                   const std::function<void(int status, const platform::HttpHeaders& headers)>& onResponse,
                   const std::function<void(std::string_view bytes)>& onBytes, std::stop_token stop);

    // Throws DownloadError::invalidArtifact for an HTML content type, an empty file, an HTML body or a size
    // other than the expected one (when known).
    static void validateDownloadedArtifact(const std::filesystem::path& file,
                                           const platform::HttpHeaders* response, const std::string& path,
                                           std::int64_t expectedSize);
};

} // namespace corvenna
