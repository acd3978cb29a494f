#include "platform/qt/qt_main_queue.h"
#include "platform/task.h"
#include "testing/platform/qt/qt_test_support.h"

#include <QThread>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace platform {
namespace {

using qt_testing::processEventsUntil;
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

} // namespace
} // namespace platform
