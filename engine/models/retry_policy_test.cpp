#include "engine/models/download_types.h"
#include "engine/models/retry_policy.h"
#include "platform/http.h"
#include "platform/task.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stop_token>
#include <vector>

namespace corvenna {
namespace {

template <class E> std::exception_ptr error(E e) {
    return std::make_exception_ptr(std::move(e));
}

std::exception_ptr transport(platform::HttpErrorKind kind) {
    return error(platform::HttpError(kind, "transport"));
}

std::exception_ptr httpStatus(int status) {
    return error(DownloadError::downloadFailed("a.bin", error(HttpStatusError(status))));
}

std::exception_ptr nestedIn(std::exception_ptr inner, const std::string& outer) {
    try {
        try {
            std::rethrow_exception(inner);
        } catch (...) {
            std::throw_with_nested(std::runtime_error(outer));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

struct ClassCase {
    const char* name;
    std::exception_ptr error;
    bool retryable;
    bool cancellation;
};

TEST(RetryPolicy, ClassifiesFailures) {
    using K = platform::HttpErrorKind;
    const ClassCase cases[] = {
        {"timed out", transport(K::timedOut), true, false},
        {"host not found", transport(K::cannotFindHost), true, false},
        {"connection refused", transport(K::cannotConnect), true, false},
        {"connection lost", transport(K::connectionLost), true, false},
        {"secure connection", transport(K::secureConnectionFailed), true, false},
        {"cancelled transfer", transport(K::cancelled), false, true},
        {"bad server response", transport(K::badServerResponse), false, false},
        {"bad url", transport(K::badUrl), false, false},
        {"task cancelled", error(platform::CancellationError()), false, true},
        {"HTTP 500", httpStatus(500), true, false},
        {"HTTP 502", httpStatus(502), true, false},
        {"HTTP 599", httpStatus(599), true, false},
        {"HTTP 404", httpStatus(404), false, false},
        {"HTTP 600", httpStatus(600), false, false},
        {"failed with another error",
         error(DownloadError::downloadFailed("a", error(std::runtime_error("x")))), false, false},
        {"failed wrapping a cancelled transfer",
         error(DownloadError::downloadFailed("a", transport(K::cancelled))), false, false},
        {"rate limited", error(DownloadError::rateLimited(429, "m")), true, false},
        {"stalled", error(DownloadError::stalled("a", 120)), true, false},
        {"invalid artifact", error(DownloadError::invalidArtifact("a", "empty file")), true, false},
        {"html", error(DownloadError::htmlErrorResponse("a", "")), false, false},
        {"not found", error(DownloadError::modelNotFound("a")), false, false},
        {"offline", error(DownloadError::networkDisabled("x")), false, false},
        {"missing", error(DownloadError::modelMissing("x", {})), false, false},
        {"invalid response", error(DownloadError::invalidResponse()), false, false},
        {"hint not unwrapped",
         error(RetryPolicy::RetryAfterHint(error(DownloadError::rateLimited(429, "m")), 3)), false, false},
        {"file system",
         error(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::io_error))), false,
         false},
        {"cancellation nested twice", nestedIn(nestedIn(transport(K::cancelled), "load"), "outer"), false,
         true},
        {"plain error nested", nestedIn(error(std::runtime_error("x")), "outer"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable);
        EXPECT_EQ(RetryPolicy::isCancellation(c.error), c.cancellation);
    }
}

struct Waits {
    std::vector<double> seconds;
    RetryPolicy::Sleeper sleeper() {
        return
            [this](std::chrono::duration<double> wait, std::stop_token) { seconds.push_back(wait.count()); };
    }
};

struct LogCapture {
    // Warnings are mirrored to standard error; the test reads them there.
    void start() { testing::internal::CaptureStderr(); }
    std::string stop() { return testing::internal::GetCapturedStderr(); }
};

TEST(RetryPolicy, BacksOffAndReturnsTheFirstSuccess) {
    Waits waits;
    LogCapture log;
    log.start();
    std::vector<std::int64_t> attempts;
    const int result = RetryPolicy::withRetry(
        "model.bin", 4, 1.0, AppLogger("RetryTest"),
        [&](std::int64_t attempt) {
            attempts.push_back(attempt);
            if (attempt < 4)
                throw platform::HttpError(platform::HttpErrorKind::timedOut, "Timed out.");
            return 42;
        },
        waits.sleeper());
    const std::string lines = log.stop();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(attempts, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(waits.seconds, (std::vector<double>{1, 2, 4}));
    EXPECT_NE(lines.find("Download attempt 1 for model.bin failed: Timed out.. Retrying in 1.0s."),
              std::string::npos);
    EXPECT_NE(lines.find("Retrying in 4.0s."), std::string::npos);
}

struct HintCase {
    double hint;
    double minBackoff;
    double expectedWait;
    bool serverSuffix;
};

TEST(RetryPolicy, HonoursRetryAfterWithinItsCap) {
    const HintCase cases[] = {
        {10, 2, 10, true},
        {120, 1, 30, true},
        {2, 2, 2, false}, // equal to the back-off: no suffix
        {0.5, 2, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        Waits waits;
        LogCapture log;
        log.start();
        RetryPolicy::withRetry(
            "f", 2, c.minBackoff, AppLogger("RetryTest"),
            [&](std::int64_t attempt) {
                if (attempt == 1) {
                    throw RetryPolicy::RetryAfterHint(
                        std::make_exception_ptr(DownloadError::rateLimited(503, "m")), c.hint);
                }
                return 0;
            },
            waits.sleeper());
        const std::string lines = log.stop();
        EXPECT_EQ(waits.seconds, std::vector<double>{c.expectedWait});
        EXPECT_EQ(lines.find("(server Retry-After).") != std::string::npos, c.serverSuffix) << lines;
    }
}

TEST(RetryPolicy, GivesUpWithTheUnwrappedError) {
    Waits waits;
    int calls = 0;
    // Not transient: thrown at once, hint removed.
    EXPECT_THROW(RetryPolicy::withRetry(
                     "f", 4, 1, AppLogger("RetryTest"),
                     [&](std::int64_t) -> int {
                         ++calls;
                         throw RetryPolicy::RetryAfterHint(
                             std::make_exception_ptr(DownloadError::modelNotFound("f")), 5);
                     },
                     waits.sleeper()),
                 DownloadError);
    EXPECT_EQ(calls, 1);
    // One attempt only: even a transient error is thrown without a wait.
    EXPECT_THROW(RetryPolicy::withRetry(
                     "f", 1, 1, AppLogger("RetryTest"),
                     [&](std::int64_t) -> int { throw DownloadError::stalled("f", 1); }, waits.sleeper()),
                 DownloadError);
    // Attempts used up: the last error.
    calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry(
                     "f", 3, 1, AppLogger("RetryTest"),
                     [&](std::int64_t) -> int {
                         ++calls;
                         throw RetryPolicy::RetryAfterHint(
                             std::make_exception_ptr(DownloadError::rateLimited(429, "m")), 1);
                     },
                     waits.sleeper()),
                 DownloadError);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(waits.seconds.size(), 2u);
}

TEST(RetryPolicy, CancellationDuringTheWaitEndsTheLoop) {
    std::stop_source stop;
    stop.request_stop();
    int calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry(
                     "f", 4, 100, AppLogger("RetryTest"),
                     [&](std::int64_t) -> int {
                         ++calls;
                         throw DownloadError::stalled("f", 1);
                     },
                     RetryPolicy::sleep, stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(calls, 1);
}

TEST(RetryPolicy, OneDecimalInTheClassicLocale) {
    EXPECT_EQ(oneDecimal(2), "2.0");
    EXPECT_EQ(oneDecimal(10.25), "10.2");
    EXPECT_EQ(oneDecimal(0.05), "0.1");
}

} // namespace
} // namespace corvenna
