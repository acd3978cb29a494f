#include "app/core/app_lifecycle.h"
#include "app/core/termination_coordinator.h"
#include "app/library/app_error.h"
#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using Decision = TerminationCoordinator::Decision;
using Request = TerminationCoordinator::Request;
using QuitState = TerminationCoordinator::State;

platform::Task<void> cleanUpFor(std::chrono::seconds duration, bool fails, int* runs) {
    ++*runs;
    co_await platform::sleepFor(duration);
    if (fails)
        throw AppError("The cleanup failed.");
}

class TerminationCoordinatorTest : public ::testing::Test {
protected:
    std::unique_ptr<TerminationCoordinator> make(std::chrono::seconds cleanupTime, bool fails = false) {
        return std::make_unique<TerminationCoordinator>(
            queue, [this, cleanupTime, fails] { return cleanUpFor(cleanupTime, fails, &cleanups); },
            [this](bool quit) {
                replies.push_back({quit, coordinator->state()});
            });
    }

    struct Reply {
        bool quit;
        QuitState state; // when it came: timedOut when the quit gave up
        bool operator==(const Reply&) const = default;
    };

    platform::ManualMainQueue queue;
    std::unique_ptr<TerminationCoordinator> coordinator;
    std::vector<Reply> replies;
    int cleanups = 0;
};

// Every order of the user's and the system's requests over a cleanup that takes a minute: a quit only the
// user asked for waits for the cleanup however long it takes and then quits; the first request of the
// system (a termination signal, the session's end) starts the one deadline, from when it came, and the quit
// gives up when it passes first. Further requests start nothing new, and once the quit has given up or the
// cleanup has ended, a request quits at once; the cleanup's later end answers nothing more.
TEST_F(TerminationCoordinatorTest, TheUserWaitsForTheCleanupAndTheSystemUntilItsDeadline) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::chrono::seconds, Request>> requests; // when, and whose
        std::chrono::seconds answered;                                  // when the deferred answer came
        bool gaveUp;
    };
    const Case cases[] = {
        {"the user alone", {{0s, Request::user}}, 60s, false},
        {"the user twice", {{0s, Request::user}, {30s, Request::user}}, 60s, false},
        {"the system", {{0s, Request::system}}, 15s, true},
        {"the system twice", {{0s, Request::system}, {10s, Request::system}}, 15s, true},
        {"the system, then the user", {{0s, Request::system}, {5s, Request::user}}, 15s, true},
        {"the user, then the system past 15 seconds",
         {{0s, Request::user}, {20s, Request::system}},
         35s,
         true},
        {"the user, then the system too late to matter",
         {{0s, Request::user}, {50s, Request::system}},
         60s,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        cleanups = 0;
        coordinator = make(60s);
        const auto began = queue.now();
        for (const auto& [at, request] : c.requests) {
            queue.advance(began + at - queue.now());
            ASSERT_TRUE(replies.empty()) << "answered before its time";
            EXPECT_EQ(coordinator->requestTermination(request), Decision::later);
        }
        queue.runUntil([&] { return !replies.empty(); });
        EXPECT_EQ(queue.now() - began, c.answered);
        ASSERT_EQ(replies, (std::vector<Reply>{{true, c.gaveUp ? QuitState::timedOut : QuitState::ready}}));
        EXPECT_EQ(coordinator->requestTermination(Request::user), Decision::now);
        EXPECT_EQ(coordinator->requestTermination(Request::system), Decision::now);
        queue.advance(120s);
        EXPECT_EQ(replies.size(), 1u) << "one answer per quit";
        EXPECT_EQ(coordinator->state(), QuitState::ready) << "the cleanup went on to its end";
        EXPECT_EQ(cleanups, 1);
    }
}

TEST_F(TerminationCoordinatorTest, AFailedCleanupStaysAndTheNextRequestStartsAgain) {
    struct Case {
        const char* name;
        std::chrono::seconds cleanupTime;
        Request request;
        std::vector<Reply> replies;
    };
    const Case cases[] = {
        {"within the deadline", 3s, Request::system, {{false, QuitState::idle}}},
        {"long after it, of the user", 40s, Request::user, {{false, QuitState::idle}}},
        {"after the system's deadline",
         16s,
         Request::system,
         {{true, QuitState::timedOut}}}, // the give-up only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        cleanups = 0;
        coordinator = make(c.cleanupTime, true);
        EXPECT_EQ(coordinator->requestTermination(c.request), Decision::later);
        queue.advance(c.cleanupTime);
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(coordinator->state(), QuitState::idle);
        EXPECT_EQ(coordinator->requestTermination(c.request), Decision::later);
        EXPECT_EQ(coordinator->state(), QuitState::cleaning);
        queue.runUntilIdle();
        EXPECT_EQ(cleanups, 2);
        coordinator.reset(); // its tasks end without effect
        queue.advance(60s);
    }
}

TEST_F(TerminationCoordinatorTest, AnApplicationWithoutAStoreQuitsRightAfterAnsweringLater) {
    std::vector<bool> quits;
    AppLifecycle lifecycle(queue, [&quits](bool quit) { quits.push_back(quit); });
    EXPECT_EQ(lifecycle.termination(), nullptr);
    EXPECT_EQ(lifecycle.applicationShouldTerminate(Request::system), Decision::later);
    queue.runUntilIdle();
    EXPECT_EQ(quits, std::vector<bool>{true});
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Decision::now);
    ASSERT_NE(lifecycle.termination(), nullptr);
    EXPECT_EQ(lifecycle.termination()->state(), QuitState::ready);
    EXPECT_FALSE(lifecycle.giveUp("a second termination signal came")) << "nothing is left to give up";
}

} // namespace
} // namespace vellorquin
