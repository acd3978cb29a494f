#include "engine/models/download_types.h"

#include "platform/error.h"

#include <cmath>
#include <limits>

namespace corvenna {
namespace {

// The window as a whole number of seconds, truncated toward zero.
std::string wholeSeconds(double window) {
    if (!std::isfinite(window))
        return window > 0 ? "inf" : window < 0 ? "-inf" : "nan";
    const double truncated = std::trunc(window);
    if (truncated >= static_cast<double>(std::numeric_limits<std::int64_t>::max()) ||
        truncated <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
        return std::to_string(truncated);
    }
    return std::to_string(static_cast<std::int64_t>(truncated));
}

} // namespace

HttpStatusError::HttpStatusError(int statusCode)
    : Error("The server answered with HTTP status " + std::to_string(statusCode) + "."),
      statusCode_(statusCode) {}

std::string errorDescription(const std::exception_ptr& error) {
    return platform::describe(error, "Unknown error.");
}

DownloadError DownloadError::rateLimited(std::int64_t statusCode, std::string message) {
    DownloadError error(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
    error.statusCode_ = statusCode;
    error.detail_ = std::move(message);
    return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    DownloadError error(Kind::downloadFailed,
                        "Failed to download " + path + ": " + errorDescription(underlying));
    error.subject_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error(Kind::modelNotFound, "Model file not found: " + path);
    error.subject_ = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                     " (rate limit or server issue): " + snippet);
    error.subject_ = std::move(path);
    error.detail_ = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error(Kind::invalidArtifact, "Downloaded artifact for " + path + " is invalid (" + reason +
                                                   "); refusing to cache it.");
    error.subject_ = std::move(path);
    error.detail_ = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError error(Kind::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                           wholeSeconds(window) + "s); cancelled for retry.");
    error.subject_ = std::move(path);
    error.window_ = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error(Kind::networkDisabled, "Corvenna offline mode: " + operation + " blocked");
    error.subject_ = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string list;
    for (const auto& name : missing)
        list += (list.empty() ? "" : ", ") + name;
    DownloadError error(Kind::modelMissing,
                        "Corvenna offline mode: required models missing for " + repo + ": " + list);
    error.subject_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

} // namespace corvenna
