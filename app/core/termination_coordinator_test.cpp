#include "app/core/app_lifecycle.h"
#include "app/core/termination_coordinator.h"
#include "app/library/app_error.h"
#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using Decision = TerminationCoordinator::Decision;
using State = TerminationCoordinator::State;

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
            [this](bool quit) { replies.push_back(quit); });
    }

    platform::ManualMainQueue queue;
    std::vector<bool> replies;
    int cleanups = 0;
};

TEST_F(TerminationCoordinatorTest, ACleanupWithinTheDeadlineQuits) {
    auto coordinator = make(2s);
    EXPECT_EQ(coordinator->requestTermination(), Decision::later);
    EXPECT_EQ(coordinator->state(), State::cleaning);
    EXPECT_EQ(coordinator->requestTermination(), Decision::later) << "a second request starts nothing new";
    queue.advance(1s);
    EXPECT_TRUE(replies.empty());
    queue.advance(1s);
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_EQ(coordinator->state(), State::ready);
    queue.advance(20s);
    EXPECT_EQ(replies, std::vector<bool>{true}) << "the cancelled deadline does nothing";
    EXPECT_EQ(coordinator->requestTermination(), Decision::now);
    EXPECT_EQ(cleanups, 1);
}

TEST_F(TerminationCoordinatorTest, TheDeadlineRefusesTheQuitWhileASlowCleanupGoesOn) {
    auto coordinator = make(20s);
    EXPECT_EQ(coordinator->requestTermination(), Decision::later);
    queue.advance(15s);
    EXPECT_EQ(replies, std::vector<bool>{false});
    EXPECT_EQ(coordinator->state(), State::timedOut);
    EXPECT_EQ(coordinator->requestTermination(), Decision::cancel);
    queue.advance(5s);
    EXPECT_EQ(replies, std::vector<bool>{false}) << "the request was already answered";
    EXPECT_EQ(coordinator->state(), State::ready);
    EXPECT_EQ(coordinator->requestTermination(), Decision::now);
    EXPECT_EQ(cleanups, 1);
}

TEST_F(TerminationCoordinatorTest, AFailedCleanupStaysAndTheNextRequestStartsAgain) {
    struct Case {
        const char* name;
        std::chrono::seconds cleanupTime;
        std::vector<bool> replies;
    } cases[] = {
        {"within the deadline", 3s, {false}},
        {"after the deadline", 16s, {false}}, // the timeout's answer only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        cleanups = 0;
        auto coordinator = make(c.cleanupTime, true);
        EXPECT_EQ(coordinator->requestTermination(), Decision::later);
        queue.advance(c.cleanupTime);
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(coordinator->state(), State::idle);
        EXPECT_EQ(coordinator->requestTermination(), Decision::later);
        EXPECT_EQ(coordinator->state(), State::cleaning);
        queue.runUntilIdle();
        EXPECT_EQ(cleanups, 2);
        coordinator.reset(); // its tasks end without effect
        queue.advance(30s);
    }
}

TEST_F(TerminationCoordinatorTest, AnApplicationWithoutAStoreQuitsRightAfterAnsweringLater) {
    AppLifecycle lifecycle(queue, [this](bool quit) { replies.push_back(quit); });
    EXPECT_EQ(lifecycle.termination(), nullptr);
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Decision::later);
    queue.runUntilIdle();
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Decision::now);
    ASSERT_NE(lifecycle.termination(), nullptr);
    EXPECT_EQ(lifecycle.termination()->state(), State::ready);
}

} // namespace
} // namespace vellorquin
