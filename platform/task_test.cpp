#include "platform/task.h"
#include "testing/platform/manual_main_queue.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

using namespace std::chrono_literals;

Task<int> answer() {
    co_return 42;
}

Task<int> sumAfterSleeps(std::vector<std::string>& log) {
    log.push_back("start");
    co_await sleepFor(5s);
    log.push_back("after 5s");
    const int value = co_await answer();
    co_await sleepFor(10s);
    log.push_back("after 15s");
    co_return value + 1;
}

TEST(Task, SpawnedTaskStartsOnTheQueueAndSleepsOnItsVirtualClock) {
    ManualMainQueue queue;
    std::vector<std::string> log;
    const auto started = queue.now();
    auto handle = spawn(queue, [&] { return sumAfterSleeps(log); });
    EXPECT_TRUE(log.empty()) << "nothing runs before the current work returns";
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(handle.result(), 43);
    EXPECT_EQ(log, (std::vector<std::string>{"start", "after 5s", "after 15s"}));
    EXPECT_EQ(queue.now() - started, 15s);
}

TEST(Task, CancellingEndsASleepAtOnceWithTheCancellation) {
    ManualMainQueue queue;
    bool reachedEnd = false;
    auto handle = spawn(queue, [&]() -> Task<void> {
        co_await sleepFor(60s);
        reachedEnd = true;
    });
    queue.runUntilIdle();
    EXPECT_FALSE(handle.isDone());
    handle.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_FALSE(reachedEnd);
    EXPECT_THROW(handle.result(), CancellationError);
    EXPECT_LT(queue.now() - MainQueue::TimePoint{}, 2h) << "the clock did not wait for the 60 s timer";
}

TEST(Task, CancelledBeforeItBeganRunsUntilItsFirstSuspension) {
    ManualMainQueue queue;
    std::vector<std::string> log;
    auto handle = spawn(queue, [&]() -> Task<void> {
        log.push_back("secured");
        try {
            co_await sleepFor(1s);
            log.push_back("slept");
        } catch (const CancellationError&) {
            log.push_back("cancelled");
        }
    });
    handle.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"secured", "cancelled"}));
}

TEST(Task, BackgroundWorkRunsOffTheMainThreadAndResumesOnIt) {
    ManualMainQueue queue;
    std::thread::id workerThread, resumedThread;
    auto handle = spawn(queue, [&]() -> Task<std::string> {
        auto text = co_await background([&] {
            workerThread = std::this_thread::get_id();
            return std::string("done");
        });
        resumedThread = std::this_thread::get_id();
        co_return text;
    });
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(handle.result(), "done");
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_EQ(resumedThread, std::this_thread::get_id());
}

TEST(Task, ATimeoutNeverOvertakesBackgroundWorkThatIsStillRunning) {
    ManualMainQueue queue;
    std::string winner;
    auto slow = spawn(queue, [&]() -> Task<void> {
        co_await background([] { std::this_thread::sleep_for(50ms); });
        if (winner.empty())
            winner = "work";
    });
    auto timeout = spawn(queue, [&]() -> Task<void> {
        co_await sleepFor(1s);
        if (winner.empty())
            winner = "timeout";
    });
    ASSERT_TRUE(queue.runUntil([&] { return slow.isDone() && timeout.isDone(); }));
    EXPECT_EQ(winner, "work");
}

TEST(Task, BackgroundFailuresAndCancellationReachTheAwaiter) {
    ManualMainQueue queue;
    auto failing = spawn(queue, []() -> Task<int> {
        co_return co_await background([]() -> int { throw Error("disk full"); });
    });
    ASSERT_TRUE(queue.runUntil([&] { return failing.isDone(); }));
    EXPECT_THROW(failing.result(), Error);

    std::atomic<bool> sawStop = false;
    auto cancelled = spawn(queue, [&]() -> Task<void> {
        co_await background([&](std::stop_token token) {
            while (!token.stop_requested())
                std::this_thread::sleep_for(1ms);
            sawStop = true;
        });
    });
    queue.runUntilIdle(false, 10ms); // the job is running; nothing else to do
    cancelled.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return cancelled.isDone(); }));
    EXPECT_TRUE(sawStop) << "the job was asked to stop and awaited to its end";
    EXPECT_THROW(cancelled.result(), CancellationError);
}

TEST(Task, HandlesCanBeAwaitedFromOtherTasks) {
    ManualMainQueue queue;
    auto first = spawn(queue, []() -> Task<int> {
        co_await sleepFor(2s);
        co_return 7;
    });
    auto failing = spawn(queue, []() -> Task<int> {
        co_await sleepFor(1s);
        throw Error("no");
    });
    auto waiter = spawn(queue, [=]() -> Task<std::string> {
        co_await failing.completion(); // never throws
        std::string out;
        try {
            co_await failing;
        } catch (const Error& e) {
            out += e.what();
        }
        out += std::to_string(co_await first);
        co_return out;
    });
    ASSERT_TRUE(queue.runUntil([&] { return waiter.isDone(); }));
    EXPECT_EQ(waiter.result(), "no7");
}

TEST(Task, CancellationIsSharedWithAwaitedChildTasksButNotWithOtherSpawnedTasks) {
    ManualMainQueue queue;
    auto child = []() -> Task<void> { co_await sleepFor(30s); };
    auto other = spawn(queue, []() -> Task<int> {
        co_await sleepFor(1s);
        co_return 1;
    });
    auto parent = spawn(queue, [&]() -> Task<void> {
        co_await child();
        co_await other;
    });
    queue.runUntilIdle();
    parent.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return parent.isDone() && other.isDone(); }));
    EXPECT_THROW(parent.result(), CancellationError);
    EXPECT_EQ(other.result(), 1);
}

TEST(Task, CheckCancellationThrowsOnlyAfterCancel) {
    ManualMainQueue queue;
    int steps = 0;
    TaskHandle<void> handle;
    handle = spawn(queue, [&]() -> Task<void> {
        co_await checkCancellation();
        ++steps;
        handle.cancel();
        co_await checkCancellation();
        ++steps;
    });
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(steps, 1);
}

TEST(Task, CancellationCanBeQueriedWithoutThrowing) {
    ManualMainQueue queue;
    std::vector<bool> seen;
    TaskHandle<void> handle;
    handle = spawn(queue, [&]() -> Task<void> {
        seen.push_back(co_await cancellationRequested());
        handle.cancel();
        seen.push_back(co_await cancellationRequested());
        try {
            co_await sleepFor(1s);
        } catch (const CancellationError&) {
            seen.push_back(true);
        }
    });
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
    EXPECT_NO_THROW(handle.result()) << "the query itself never ends the task";
}

TEST(Task, OnlyTheCancellationCountsAsCancellation) {
    ManualMainQueue queue;
    auto cancelled = spawn(queue, []() -> Task<void> { co_await sleepFor(1s); });
    cancelled.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return cancelled.isDone(); }));
    std::exception_ptr fromCancelledTask;
    try {
        cancelled.result();
    } catch (...) {
        fromCancelledTask = std::current_exception();
    }
    struct Case {
        std::string name;
        std::exception_ptr failure;
        bool cancellation;
    };
    const std::vector<Case> cases{
        {"a cancelled task's result", fromCancelledTask, true},
        {"the cancellation thrown by hand", std::make_exception_ptr(CancellationError()), true},
        {"another error of the platform", std::make_exception_ptr(Error("disk full")), false},
        {"a standard exception", std::make_exception_ptr(std::runtime_error("The operation was cancelled.")),
         false},
        {"not an exception class", std::make_exception_ptr(7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.failure);
        EXPECT_EQ(isCancellation(c.failure), c.cancellation);
    }
}

TEST(Task, LambdaCapturesLiveAsLongAsTheTask) {
    ManualMainQueue queue;
    auto handle = spawn(queue, [text = std::string("captured")]() -> Task<std::string> {
        co_await sleepFor(1s);
        co_return text;
    });
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(handle.result(), "captured");
}

// Something a task owns: its captures, its coroutine's parameters and locals.
struct Owned {
    int* destroyed;
    TaskHandle<void> task; // the task's own handle, as a service keeps the task it started
    ~Owned() { ++*destroyed; }
};

Task<void> sleepHolding(std::shared_ptr<Owned> owned, MainQueue::Duration delay) {
    const Owned local{owned->destroyed, {}};
    co_await sleepFor(delay);
}

TEST(Task, AFinishedTaskFreesWhatItOwnedEvenWhenThatHoldsItsHandle) {
    ManualMainQueue queue;
    int destroyed = 0;
    auto owned = std::make_shared<Owned>(&destroyed);
    const std::weak_ptr<Owned> watch = owned;
    owned->task = spawn(queue, [owned] { return sleepHolding(owned, 1s); });
    TaskHandle<void> handle = owned->task;
    owned.reset();
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    queue.runUntilIdle();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(destroyed, 2) << "the capture and the coroutine's local";
    EXPECT_NO_THROW(handle.result()) << "the result outlives the coroutine";
}

TEST(Task, ATaskThatNothingCanResumeEndsCancelledAndFreesWhatItOwned) {
    struct Case {
        const char* name;
        bool started;
    };
    for (const Case c : {Case{"never started", false}, Case{"asleep", true}}) {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        std::weak_ptr<Owned> watch;
        TaskHandle<void> handle;
        TaskHandle<void> waiter;
        {
            ManualMainQueue queue;
            auto owned = std::make_shared<Owned>(&destroyed);
            watch = owned;
            owned->task = spawn(queue, [owned] { return sleepHolding(owned, 1h); });
            handle = owned->task;
            waiter = spawn(queue, [handle]() -> Task<void> { co_await handle; });
            owned.reset();
            if (c.started)
                queue.runUntilIdle();
        } // the queue goes with the timer and the start still queued: nothing can resume the tasks now
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(destroyed, c.started ? 2 : 1);
        for (const auto& task : {handle, waiter}) {
            EXPECT_TRUE(task.isDone());
            EXPECT_THROW(task.result(), CancellationError);
        }
    }
}

} // namespace
} // namespace platform
