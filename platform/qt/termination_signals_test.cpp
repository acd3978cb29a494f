#include "platform/error.h"
#include "platform/qt/termination_signals.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/platform/qt/qt_test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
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

// Held from a program's first instant, a signal sent before the watcher exists waits for it instead of ending
// the program, and is delivered on the event loop once the watcher is made; later ones go straight to it.
TEST(TerminationSignals, ASignalSentWhileHeldWaitsForTheWatcher) {
    holdTerminationSignals();
    ASSERT_EQ(::raise(SIGINT), 0); // to this thread, where it is held
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(::sigismember(&pending, SIGINT), 1) << "it waits";
    std::vector<int> received;
    {
        TerminationSignals watcher([&](int number) { received.push_back(number); });
        ASSERT_TRUE(qt_testing::processEventsUntil([&] { return received.size() == 1; }));
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(qt_testing::processEventsUntil([&] { return received.size() == 2; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGINT, SIGTERM}));
    sigset_t blocked;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_EQ(::sigismember(&blocked, SIGTERM), 0) << "no longer held once watched";
    EXPECT_EQ(::sigismember(&blocked, SIGINT), 0);
}

TEST(TerminationSignals, RefusesASecondWatcher) {
    TerminationSignals first([](int) {});
    EXPECT_THROW(TerminationSignals([](int) {}), Error);
}

// The probe's main thread never returns to its event loop after the signal, as if held up by long work: the
// deadline ends it all the same, by the signal that asked it to end.
TEST(TerminationSignals, TheDeadlineEndsAProgramWhoseMainThreadIsHeldUp) {
    SpawnOptions options;
    options.executable = testing_support::build_paths::kLifetimeProbe;
    options.arguments = {"stuck", "100"};
    options.environment = currentEnvironment();
    options.standardOutput = Redirect::pipe();
    Subprocess probe(options);
    ASSERT_EQ(probe.readLine(64, testing_support::kHangLimit).bytes, "ready");
    probe.terminate();
    const std::optional<ExitStatus> ended = probe.waitFor(testing_support::kHangLimit);
    ASSERT_TRUE(ended.has_value()) << "the probe still runs";
    EXPECT_EQ(*ended, (ExitStatus{ExitStatus::Reason::uncaughtSignal, SIGTERM}));
}

} // namespace
} // namespace platform
