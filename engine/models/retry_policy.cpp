#include "engine/models/retry_policy.h"

#include "engine/models/download_types.h"
#include "platform/http.h"
#include "platform/task.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace corvenna {
namespace {

bool isRetryableTransport(platform::HttpErrorKind kind) {
    switch (kind) {
    case platform::HttpErrorKind::timedOut:
    case platform::HttpErrorKind::cannotFindHost:
    case platform::HttpErrorKind::cannotConnect:
    case platform::HttpErrorKind::connectionLost:
    case platform::HttpErrorKind::secureConnectionFailed:
        return true;
    default:
        return false;
    }
}

bool isCancellationItself(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (const platform::HttpError& e) {
        return e.kind() == platform::HttpErrorKind::cancelled;
    } catch (...) {
        return false;
    }
}

// The error nested in this one (std::throw_with_nested), if any.
std::exception_ptr nestedError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
        return nested.nested_ptr();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : Error(errorDescription(underlying)), underlying_(std::move(underlying)),
      retryAfter_(std::isnan(retryAfter) || retryAfter < 0 ? 0 : retryAfter) {}

bool RetryPolicy::isRetryable(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::HttpError& e) {
        return isRetryableTransport(e.kind());
    } catch (const DownloadError& e) {
        switch (e.kind()) {
        case DownloadError::Kind::rateLimited:
        case DownloadError::Kind::invalidArtifact:
        case DownloadError::Kind::stalled:
            return true;
        case DownloadError::Kind::downloadFailed:
            try {
                if (e.underlying())
                    std::rethrow_exception(e.underlying());
            } catch (const HttpStatusError& status) {
                return status.statusCode() >= 500 && status.statusCode() <= 599;
            } catch (...) {
            }
            return false;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(const std::exception_ptr& error) {
    std::vector<std::exception_ptr> visited;
    for (auto current = error; current && std::find(visited.begin(), visited.end(), current) == visited.end();
         current = nestedError(current)) {
        visited.push_back(current);
        if (isCancellationItself(current))
            return true;
    }
    return false;
}

void RetryPolicy::sleep(std::chrono::duration<double> wait, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Waits beyond a few decades are caller errors; they are clamped rather than overflowing the clock.
    const double seconds = std::clamp(wait.count(), 0.0, 1e9);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    woken.wait_until(lock, stop, deadline, [] { return false; });
    if (stop.stop_requested())
        throw platform::CancellationError();
}

std::chrono::duration<double> RetryPolicy::waitAfterFailure(std::string_view label, std::int64_t attempt,
                                                            std::int64_t maxAttempts, double minBackoff,
                                                            const AppLogger& logger,
                                                            std::exception_ptr error) {
    double serverDelay = 0;
    try {
        std::rethrow_exception(error);
    } catch (const RetryAfterHint& hint) {
        error = hint.underlying();
        serverDelay = hint.retryAfter();
    } catch (...) {
    }
    if (attempt >= maxAttempts || !isRetryable(error))
        std::rethrow_exception(error);

    const double backoff = minBackoff * std::pow(2.0, static_cast<double>(attempt - 1));
    const double cappedServer = std::min(serverDelay, 30.0);
    const double wait = backoff <= cappedServer ? cappedServer : backoff;
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + std::string(label) +
                   " failed: " + errorDescription(error) + ". Retrying in " + oneDecimal(wait) + "s" +
                   (backoff < cappedServer ? " (server Retry-After)" : "") + ".");
    return std::chrono::duration<double>(wait);
}

std::string oneDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 1);
    if (result.ec != std::errc())
        return std::to_string(value);
    return std::string(buffer, result.ptr);
}

} // namespace corvenna
