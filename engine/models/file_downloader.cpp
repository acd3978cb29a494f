#include "engine/models/file_downloader.h"

#include "engine/foundation/app_logger.h"
#include "engine/models/model_cache.h"
#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/file_removal.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/unicode.h"
#include "platform/uuid.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger shared("DownloadUtils");
    return shared;
}

std::filesystem::path sideFile(const std::filesystem::path& partial) {
    return partial.string() + ".etag";
}

std::int64_t fileSize(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

void clearPartialDownload(const std::filesystem::path& partial) {
    platform::removeIgnoringErrors(partial);
    platform::removeIgnoringErrors(sideFile(partial));
}

std::optional<std::string> readValidator(const std::filesystem::path& partial) {
    std::ifstream in(sideFile(partial), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return std::string(platform::unicode::trimmed(text));
}

// The strong ETag, else Last-Modified.
std::optional<std::string> resumeValidator(const platform::HttpHeaders& headers) {
    if (const auto etag = headers.value("ETag"); etag && !etag->starts_with("W/"))
        return etag;
    return headers.value("Last-Modified");
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The last "/" piece of Content-Range: the file's total.
std::optional<std::int64_t> contentRangeTotal(const platform::HttpHeaders& headers) {
    const auto range = headers.value("Content-Range");
    if (!range)
        return std::nullopt;
    std::string_view text = *range;
    while (text.ends_with('/'))
        text.remove_suffix(1);
    const auto slash = text.rfind('/');
    return parseInt64(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// "bytes <first>-<last>/<total>" starting exactly at `offset`.
bool rangeStartsAt(const platform::HttpHeaders& headers, std::int64_t offset) {
    const auto range = headers.value("Content-Range");
    if (!range || !range->starts_with("bytes "))
        return false;
    const std::string_view rest = std::string_view(*range).substr(6);
    return parseInt64(rest.substr(0, rest.find('-'))) == offset;
}

std::exception_ptr rateLimitError(const platform::HttpResponse& response, const std::string& message) {
    auto error = std::make_exception_ptr(DownloadError::rateLimited(response.status, message));
    if (const auto wait = HFClient::retryAfter(response.headers))
        return std::make_exception_ptr(RetryPolicy::RetryAfterHint(error, *wait));
    return error;
}

// Cancels the transfer when too few bytes arrive in one window. Checks once per window on its own thread.
class StallWatchdog {
public:
    StallWatchdog(std::int64_t minStallBytes, double window, std::stop_source& cancel) {
        if (minStallBytes < 1 || !(window > 0))
            return;
        thread_ = std::jthread([this, minStallBytes, window, &cancel](std::stop_token stop) {
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(std::min(window, 1e9)));
            std::int64_t atWindowStart = 0;
            auto next = std::chrono::steady_clock::now() + period;
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!wake.wait_until(lock, stop, next, [] { return false; }) && !stop.stop_requested()) {
                const std::int64_t now = bytes_.load();
                if (now - atWindowStart < minStallBytes) {
                    stalled_ = true;
                    cancel.request_stop();
                    return;
                }
                atWindowStart = now;
                next += period;
            }
        });
    }

    void setBytes(std::int64_t bytes) { bytes_.store(bytes); }
    bool stalled() const { return stalled_.load(); }

private:
    std::atomic<std::int64_t> bytes_{0};
    std::atomic<bool> stalled_{false};
    std::jthread thread_; // last: stopped and joined before the counters go
};

// The listed content identity of a file, checked on its bytes as they reach the partial file: the SHA-256 of
// large-file storage, or the SHA-1 of the git blob form ("blob <size>" and a zero byte before the bytes). A
// digest that cannot follow the transfer (a git blob of unknown size, whose header needs the size first) is
// taken from the finished file instead.
class ContentCheck {
public:
    ContentCheck(const std::optional<RemoteFile::ContentID>& id, std::int64_t expectedSize)
        : id_(id), expectedSize_(expectedSize) {}

    // A new digest over the partial file as it stands: its `kept` bytes are read once here, until `stop`.
    void begin(const std::filesystem::path& partial, std::int64_t kept, std::stop_token stop = {}) {
        hasher_.reset();
        if (!id_ || (isBlob() && expectedSize_ < 1))
            return;
        hasher_ = startedHasher(expectedSize_);
        if (kept > 0)
            ModelCache::hashFile(partial, *hasher_, stop);
    }

    // A new digest from the first byte, for a reply that replaces the file. Runs inside the transfer, so a
    // failure only leaves the digest to the finished file.
    void restart() noexcept {
        try {
            begin({}, 0);
        } catch (...) {
            hasher_.reset();
        }
    }

    void add(std::string_view bytes) noexcept {
        if (!hasher_)
            return;
        try {
            hasher_->update(bytes);
        } catch (...) {
            hasher_.reset(); // the finished file is hashed instead
        }
    }

    // Throws DownloadError::invalidArtifact naming both digests when the file is not the listed content; a
    // file hashed here is read until `stop`.
    void verify(const std::filesystem::path& file, const std::string& path, std::stop_token stop = {}) {
        if (!id_)
            return;
        if (!hasher_) {
            hasher_ = startedHasher(fileSize(file));
            ModelCache::hashFile(file, *hasher_, stop);
        }
        const std::string actual = platform::crypto::hex(hasher_->finish());
        hasher_.reset();
        const std::string expected = platform::ascii::lowercased(id_->hex);
        if (actual != expected) {
            throw DownloadError::invalidArtifact(path, std::string(isBlob() ? "git blob SHA-1" : "SHA-256") +
                                                           " mismatch (expected " + expected + ", got " +
                                                           actual + ")");
        }
    }

private:
    bool isBlob() const { return id_->kind == RemoteFile::ContentID::Kind::gitBlobSHA1; }

    platform::crypto::Hasher startedHasher(std::int64_t size) const {
        if (!isBlob())
            return platform::crypto::Hasher(platform::crypto::Hasher::Algorithm::sha256);
        platform::crypto::Hasher hasher(platform::crypto::Hasher::Algorithm::sha1);
        std::string header = "blob " + std::to_string(size);
        header.push_back('\0');
        hasher.update(header);
        return hasher;
    }

    std::optional<RemoteFile::ContentID> id_;
    std::int64_t expectedSize_;
    std::optional<platform::crypto::Hasher> hasher_;
};

} // namespace

platform::HttpResponse FileDownloader::streamDownload(
    const platform::HttpRequest& request, const std::filesystem::path& partialFile, std::int64_t resumeOffset,
    const std::string& path, std::int64_t minStallBytes, double stallWindow, const HubSession& session,
    const ByteProgressCallback& onProgress,
    const std::function<void(int status, const platform::HttpHeaders& headers)>& onResponse,
    const std::function<void(std::string_view bytes)>& onBytes, std::stop_token stop) {
    std::stop_source cancel;
    const std::stop_callback forward(stop, [&] { cancel.request_stop(); });
    StallWatchdog watchdog(minStallBytes, stallWindow, cancel);

    platform::HttpRequest copy = request;
    copy.redirects = session.redirects;
    std::int64_t expectedTotal = -1;
    bool streaming = false;

    platform::HttpDownloadOptions options;
    options.resume = resumeOffset > 0;
    options.onBytes = onBytes;
    options.onResponse = [&](int status, const platform::HttpHeaders& headers) {
        if (onResponse)
            onResponse(status, headers);
        streaming = status >= 200 && status <= 299;
        if (!streaming)
            return;
        const std::int64_t offset = status == 206 ? resumeOffset : 0;
        const auto length = headers.value("Content-Length");
        const auto parsedLength = length ? parseInt64(*length) : std::nullopt;
        expectedTotal = contentRangeTotal(headers).value_or(parsedLength ? offset + *parsedLength : -1);
        watchdog.setBytes(offset);
    };
    const auto progress = [&](const platform::HttpProgress& report) {
        if (!streaming)
            return;
        const auto bytes = static_cast<std::int64_t>(report.bytesReceived);
        watchdog.setBytes(bytes);
        if (onProgress)
            onProgress(bytes, expectedTotal);
    };

    try {
        return platform::Http::download(copy, partialFile, options, cancel.get_token(), progress).response;
    } catch (const platform::HttpError& error) {
        if (error.kind() == platform::HttpErrorKind::cancelled && watchdog.stalled()) {
            logger().warning("Download of " + path + " stalled (<" + std::to_string(minStallBytes) +
                             " bytes in " + std::to_string(static_cast<std::int64_t>(stallWindow)) +
                             "s); cancelling for retry.");
            throw DownloadError::stalled(path, stallWindow);
        }
        throw;
    }
}

void FileDownloader::validateDownloadedArtifact(const std::filesystem::path& file,
                                                const platform::HttpHeaders* response,
                                                const std::string& path, std::int64_t expectedSize) {
    if (response) {
        if (const auto type = response->value("Content-Type")) {
            const std::string lower = platform::ascii::lowercased(*type);
            if (lower.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
        }
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size == 0)
        throw DownloadError::invalidArtifact(path, "empty file");
    if (std::ifstream in{file, std::ios::binary}) {
        std::string head(512, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        if (HFClient::looksLikeHTML(head))
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
    if (expectedSize >= 1 && static_cast<std::int64_t>(size) != expectedSize) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
    }
}

std::filesystem::path FileDownloader::download(
    const platform::HttpRequest& request, const std::string& path, std::int64_t expectedSize,
    const std::optional<RemoteFile::ContentID>& contentID, std::optional<std::filesystem::path> partialFile,
    const ByteProgressCallback& onProgress, std::int64_t maxAttempts, double minBackoff,
    const DownloadConfig& config, const HubSession* configuration, std::stop_token stop) {
    const HubSession& session = configuration ? *configuration : HFClient::session();
    const std::filesystem::path partial =
        partialFile ? *partialFile
                    : platform::paths::temporaryFolder() / (platform::Uuid::random().string() + ".partial");

    const auto attempt = [&](std::int64_t number) -> std::filesystem::path {
        if (HFClient::offlineMode())
            throw DownloadError::networkDisabled("download(" + path + ")");
        platform::HttpRequest copy = request;
        const std::int64_t partialSize = fileSize(partial);
        const auto validator = readValidator(partial);
        std::int64_t offset = 0;
        ContentCheck content(contentID, expectedSize);
        if (!validator) {
            if (partialSize > 0)
                clearPartialDownload(partial);
        } else if (partialSize <= 0) {
        } else if (validator->empty()) {
            clearPartialDownload(partial);
        } else if (expectedSize < 1 || partialSize < expectedSize) {
            copy.headers.set("Range", "bytes=" + std::to_string(partialSize) + "-");
            copy.headers.set("If-Range", *validator);
            logger().info("Resuming " + path + " from byte " + std::to_string(partialSize) + " (attempt " +
                          std::to_string(number) + ")");
            offset = partialSize;
        } else {
            try {
                validateDownloadedArtifact(partial, nullptr, path, expectedSize);
                // A cancel leaves the file for the next run to check.
                content.verify(partial, path, stop);
                platform::removeIgnoringErrors(sideFile(partial));
                return partial;
            } catch (const DownloadError&) {
                clearPartialDownload(partial);
            }
        }

        // The bytes a resumed reply keeps are hashed before the request, so that the transfer never waits
        // for them; a reply that starts the file again starts the digest again. A cancel ends the hashing
        // and keeps the partial file for a later resume.
        content.begin(partial, offset, stop);
        const auto addToDigest = [&](std::string_view bytes) { content.add(bytes); };
        bool wrongPlace = false;
        const auto keepValidator = [&](int status, const platform::HttpHeaders& headers) {
            if (status == 206) {
                // A resumed body is appended only when it continues exactly where the partial file ends.
                wrongPlace = offset > 0 && !rangeStartsAt(headers, offset);
                return;
            }
            if (status < 200 || status > 299)
                return;
            content.restart();
            if (const auto value = resumeValidator(headers)) {
                try {
                    platform::private_files::writeAtomically(sideFile(partial), *value);
                } catch (const std::exception&) {
                }
            } else {
                platform::removeIgnoringErrors(sideFile(partial));
            }
        };

        platform::HttpResponse response;
        try {
            response = streamDownload(copy, partial, offset, path, config.minStallBytes, config.stallWindow,
                                      session, onProgress, keepValidator, addToDigest, stop);
        } catch (const platform::HttpError& error) {
            if (!wrongPlace || error.kind() != platform::HttpErrorKind::badServerResponse)
                throw;
            logger().warning("The server resumed " + path +
                             " at the wrong place; starting it again from byte 0.");
            clearPartialDownload(partial);
            copy.headers.remove("Range");
            copy.headers.remove("If-Range");
            offset = 0;
            response = streamDownload(copy, partial, 0, path, config.minStallBytes, config.stallWindow,
                                      session, onProgress, keepValidator, addToDigest, stop);
        }

        if (response.status == 429 || response.status == 503) {
            std::rethrow_exception(rateLimitError(response, "Rate limited while downloading " + path +
                                                                " (HTTP " + std::to_string(response.status) +
                                                                ")"));
        }
        if (response.status == 416) {
            clearPartialDownload(partial);
            throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
        }
        if (response.status < 200 || response.status > 299)
            throw DownloadError::downloadFailed(path,
                                                std::make_exception_ptr(HttpStatusError(response.status)));
        try {
            validateDownloadedArtifact(partial, &response.headers, path, expectedSize);
            content.verify(partial, path);
        } catch (...) {
            clearPartialDownload(partial);
            throw;
        }
        platform::removeIgnoringErrors(sideFile(partial));
        return partial;
    };
    return RetryPolicy::withRetry(path, maxAttempts, minBackoff, logger(), attempt, session.sleeper, stop);
}

std::string FileDownloader::fetchData(const platform::HttpRequest& request, const std::string& description,
                                      std::int64_t maxAttempts, double minBackoff,
                                      const HubSession* configuration, std::stop_token stop) {
    const HubSession& session = configuration ? *configuration : HFClient::session();
    const auto attempt = [&](std::int64_t) -> std::string {
        if (HFClient::offlineMode())
            throw DownloadError::networkDisabled("fetchFile(" + description + ")");
        platform::HttpRequest copy = request;
        copy.redirects = session.redirects;
        const platform::HttpResponse response = platform::Http::send(copy, stop);
        if (response.status == 429 || response.status == 503) {
            std::rethrow_exception(rateLimitError(response, "Rate limited while fetching " + description +
                                                                " (HTTP " + std::to_string(response.status) +
                                                                ")"));
        }
        if (response.status < 200 || response.status > 299) {
            throw DownloadError::downloadFailed(description,
                                                std::make_exception_ptr(HttpStatusError(response.status)));
        }
        if (const auto type = response.headers.value("Content-Type")) {
            const std::string lower = platform::ascii::lowercased(*type);
            if (lower.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lower);
        }
        if (response.body.empty())
            throw DownloadError::invalidArtifact(description, "empty file");
        if (HFClient::looksLikeHTML(response.body))
            throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
        return response.body;
    };
    return RetryPolicy::withRetry(description, maxAttempts, minBackoff, logger(), attempt, session.sleeper,
                                  stop);
}

} // namespace corvenna
