#include "platform/qt/qt_main_queue.h"
#include "platform/task.h"
#include "testing/eventually.h"
#include "testing/platform/qt/qt_test_support.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

using qt_testing::processEventsUntil;
using testing_support::eventually;
using namespace std::chrono_literals;

TEST(QtMainQueue, RunsWorkPostedFromAnyThreadOnTheGuiThreadInOrder) {
    QtMainQueue queue;
    std::vector<int> order;
    std::vector<bool> onGuiThread;
    QThread* gui = QThread::currentThread();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            queue.post([&, i] {
                order.push_back(i);
                onGuiThread.push_back(QThread::currentThread() == gui);
            });
    });
    worker.join();
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        EXPECT_TRUE(onGuiThread[static_cast<std::size_t>(i)]);
    }
}

TEST(QtMainQueue, DelayedWorkNeverRunsBeforeItIsDueAndRunsOnTheGuiThread) {
    QtMainQueue queue;
    const auto posted = queue.now();
    std::optional<MainQueue::TimePoint> ranAt;
    bool onGuiThread = false;
    QThread* gui = QThread::currentThread();
    std::thread worker([&] {
        queue.postAfter(120ms, [&] {
            ranAt = queue.now();
            onGuiThread = QThread::currentThread() == gui;
        });
    });
    worker.join();
    ASSERT_TRUE(processEventsUntil([&] { return ranAt.has_value(); }));
    EXPECT_GE(*ranAt - posted, 120ms);
    EXPECT_TRUE(onGuiThread);
}

TEST(QtMainQueue, DropsWorkStillQueuedWhenDestroyed) {
    bool ran = false;
    {
        QtMainQueue queue;
        queue.post([&] { ran = true; });
        queue.postAfter(1ms, [&] { ran = true; });
    }
    QtMainQueue other;
    bool flushed = false;
    other.postAfter(20ms, [&] { flushed = true; });
    ASSERT_TRUE(processEventsUntil([&] { return flushed; }));
    EXPECT_FALSE(ran);
}

// The coroutine runtime on Qt's loop: a sleep on the queue's clock and a job on a worker thread resume on the
// GUI thread, and cancellation ends a sleep at once.
TEST(QtMainQueue, RunsTasksWithSleepsAndBackgroundWork) {
    QtMainQueue queue;
    QThread* gui = QThread::currentThread();
    auto handle = spawn(queue, [&]() -> Task<int> {
        co_await sleepFor(10ms);
        const bool sleptOnGui = QThread::currentThread() == gui;
        auto job = background([] { return QThread::currentThread(); });
        QThread* worker = co_await job;
        co_return (sleptOnGui && worker != gui && QThread::currentThread() == gui) ? 1 : 0;
    });
    ASSERT_TRUE(processEventsUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(handle.result(), 1);

    auto sleeper = spawn(queue, []() -> Task<void> { co_await sleepFor(std::chrono::hours(1)); });
    queue.post([sleeper] { sleeper.cancel(); });
    ASSERT_TRUE(processEventsUntil([&] { return sleeper.isDone(); }));
    EXPECT_THROW(sleeper.result(), CancellationError);
}

// The program quits within a deadline, so a job (a calendar read, a hash) may still run when the queue goes.
TEST(QtMainQueue, BackgroundWorkEndingAfterTheQueueIsGoneEndsItsTaskQuietly) {
    std::latch release(1);
    std::atomic<bool> began = false;
    std::atomic<bool> resumed = false;
    auto owned = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = owned;
    // On the heap, as freed memory, so that any use of the queue after it is gone shows.
    auto queue = std::make_unique<QtMainQueue>();
    auto handle = spawn(*queue, [&, owned = std::move(owned)]() -> Task<int> {
        auto job = background([&] {
            began = true;
            release.wait();
            return 1;
        });
        const int result = co_await job;
        resumed = true;
        co_return result + *owned;
    });
    ASSERT_TRUE(processEventsUntil([&] { return began.load(); }));
    queue.reset();
    release.count_down();
    ASSERT_TRUE(eventually([&] { return watch.expired(); })) << "the task and what it owned were freed";
    QCoreApplication::processEvents();
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(handle.isDone());
    EXPECT_THROW(handle.result(), CancellationError);
}

} // namespace
} // namespace platform
