#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/foundation/corvenna_error.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvenna {

// Which failures of network and download work are transient, which are cancellations, and the loop that tries
// an operation again after a transient failure.
class RetryPolicy {
public:
    RetryPolicy() = delete;

    // Carries the wait a rate-limited server asked for to the retry loop, which unwraps it: what leaves the
    // loop is always the underlying error.
    class RetryAfterHint : public Error {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        const std::exception_ptr& underlying() const noexcept { return underlying_; }
        double retryAfter() const noexcept { return retryAfter_; } // seconds, never negative

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
    };

    // Transport failures that may go away (time-out, host not found, connection refused or lost, failed
    // secure connection), rate limits, stalls, invalid artifacts and HTTP 5xx. Not a cancellation, not a
    // hint that was not unwrapped, nothing else.
    static bool isRetryable(const std::exception_ptr& error);
    // A cancelled operation or transfer, seen on the error itself or anywhere in its chain of nested errors.
    static bool isCancellation(const std::exception_ptr& error);

    // Waits between attempts; throws platform::CancellationError when `stop` is requested first.
    using Sleeper = std::function<void(std::chrono::duration<double> wait, std::stop_token stop)>;
    static void sleep(std::chrono::duration<double> wait, std::stop_token stop);

    // Calls operation(attempt) with 1, 2, ... and returns its first result. After a retryable failure with
    // attempts left it logs a warning and waits max(minBackoff × 2^(attempt−1), the server's wait capped at
    // 30 s); anything else is rethrown (a hint as its underlying error).
    template <class Operation>
    static auto withRetry(std::string_view label, std::int64_t maxAttempts, double minBackoff,
                          const AppLogger& logger, Operation&& operation, const Sleeper& sleeper = sleep,
                          std::stop_token stop = {}) -> decltype(operation(std::int64_t{1})) {
        for (std::int64_t attempt = 1;; ++attempt) {
            std::chrono::duration<double> wait{};
            try {
                return operation(attempt);
            } catch (...) {
                wait = waitAfterFailure(label, attempt, maxAttempts, minBackoff, logger,
                                        std::current_exception());
            }
            (sleeper ? sleeper : Sleeper(sleep))(wait, stop);
        }
    }

    // One failure of the loop: rethrows the error to judge when no attempt follows, else logs and returns the
    // wait before the next one.
    static std::chrono::duration<double> waitAfterFailure(std::string_view label, std::int64_t attempt,
                                                          std::int64_t maxAttempts, double minBackoff,
                                                          const AppLogger& logger, std::exception_ptr error);
};

// A number with one decimal in the classic locale: "2.0", "10.5".
std::string oneDecimal(double value);

} // namespace corvenna
