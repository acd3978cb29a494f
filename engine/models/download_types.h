#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace corvenna {

// The settings of one repository download.
struct DownloadConfig {
    double timeout = 1800;                  // seconds without progress before a file request fails
    std::int64_t minStallBytes = 1'048'576; // least bytes per stall window; below 1 switches the watchdog off
    double stallWindow = 120;               // seconds; 0 or less switches the watchdog off
    std::int64_t maxConcurrentFiles = 4;    // files in flight in a sub-folder download

    static DownloadConfig defaults() { return {}; }

    friend bool operator==(const DownloadConfig&, const DownloadConfig&) = default;
};

// What a download is doing when it reports progress.
struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };

    Kind kind = Kind::listing;
    std::int64_t completedFiles = 0; // downloading only
    std::int64_t totalFiles = 0;     // downloading only
    std::string modelName;           // compiling only; empty with the final report

    static DownloadPhase downloading(std::int64_t completedFiles, std::int64_t totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) {
        return {Kind::compiling, 0, 0, std::move(modelName)};
    }
    static DownloadPhase listing() { return {Kind::listing, 0, 0, {}}; }

    friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;
};

struct DownloadProgress {
    double fractionCompleted = 0; // 0 to 1, of the caller's whole job
    DownloadPhase phase;

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// May be called from any thread.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

// An HTTP status outside 200...299 that a download did not expect; the "HTTP" error of a failed download.
class HttpStatusError : public Error {
public:
    explicit HttpStatusError(int statusCode);
    int statusCode() const noexcept { return statusCode_; }

private:
    int statusCode_;
};

// The errors of listing, downloading and checking the model cache; what() is the message for the user.
class DownloadError : public Error {
public:
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(std::int64_t statusCode, std::string message);
    // The underlying error's own message is part of this one.
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const noexcept { return kind_; }
    std::int64_t statusCode() const noexcept { return statusCode_; } // rateLimited
    // The path, the operation (networkDisabled) or the repository (modelMissing); empty for the others.
    const std::string& subject() const noexcept { return subject_; }
    // The message (rateLimited), snippet (htmlErrorResponse) or reason (invalidArtifact).
    const std::string& detail() const noexcept { return detail_; }
    double window() const noexcept { return window_; }
    const std::vector<std::string>& missing() const noexcept { return missing_; }
    const std::exception_ptr& underlying() const noexcept { return underlying_; }

private:
    DownloadError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

    Kind kind_;
    std::int64_t statusCode_ = 0;
    std::string subject_;
    std::string detail_;
    double window_ = 0;
    std::vector<std::string> missing_;
    std::exception_ptr underlying_;
};

// The message of any error: what() of a standard exception, a fixed text otherwise.
std::string errorDescription(const std::exception_ptr& error);

} // namespace corvenna
