#include "platform/error.h"
#include "platform/qt/termination_signals.h"
#include "testing/platform/qt/qt_test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <vector>

namespace platform {
namespace {

TEST(TerminationSignals, DeliversEachSignalOnTheEventLoop) {
    std::vector<int> received;
    {
        TerminationSignals watcher([&](int number) { received.push_back(number); });
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_TRUE(received.empty()); // not inside the handler
        ASSERT_TRUE(qt_testing::processEventsUntil([&] { return received.size() == 3; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGTERM}));
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(TerminationSignals, RefusesASecondWatcher) {
    TerminationSignals first([](int) {});
    EXPECT_THROW(TerminationSignals([](int) {}), Error);
}

} // namespace
} // namespace platform
