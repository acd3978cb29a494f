#include "platform/error.h"
#include "platform/qt/termination_signals.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/platform/qt/qt_test_support.h"

#include <algorithm>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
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

// Held from a program's first instant, a signal sent to the process before the watcher exists waits for it
// instead of ending the program, whichever thread takes it: also one that was running before the hold, with
// the signal mask it started with, as the threads a library starts before main. Each is delivered on the
// event loop once the watcher is made; later ones go straight to it.
TEST(TerminationSignals, ASignalSentWhileHeldWaitsForTheWatcher) {
    std::promise<void> stop;
    std::promise<pid_t> started;
    std::thread earlier([&started, stopped = stop.get_future()] {
        started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        stopped.wait();
    });
    const pid_t earlierThread = started.get_future().get();
    holdTerminationSignals();
    // To the process, and to the thread that never blocked them.
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), earlierThread, SIGTERM), 0);
    stop.set_value();
    earlier.join();
    std::vector<int> received;
    {
        TerminationSignals watcher([&](int number) { received.push_back(number); });
        ASSERT_TRUE(qt_testing::processEventsUntil([&] { return received.size() == 2; }));
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        ASSERT_TRUE(qt_testing::processEventsUntil([&] { return received.size() == 3; }));
    }
    ASSERT_EQ(received.size(), 3u);
    std::sort(received.begin(), received.begin() + 2); // the two held came from two threads at once
    EXPECT_EQ(received, (std::vector<int>{SIGINT, SIGTERM, SIGTERM}));
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "the default action once the watcher is gone";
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
