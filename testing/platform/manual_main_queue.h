#pragma once

#include "platform/main_queue.h"
#include "testing/eventually.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

// A main queue for tests: the thread that calls run… is the main thread, and time is virtual. The clock moves
// only when the queue is otherwise idle (nothing ready, no external work outstanding): it then jumps to the
// next timer. So a 15-second deadline passes at once, deterministically, and never overtakes a reply.
class ManualMainQueue final : public MainQueue {
public:
    ManualMainQueue();
    // Drops the work still queued, while the queue is whole: dropping it can end tasks, whose clean-up may
    // queue more work, which is dropped too. External work that ends later drops its own.
    ~ManualMainQueue() override;
    ManualMainQueue(const ManualMainQueue&) = delete;
    ManualMainQueue& operator=(const ManualMainQueue&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(Duration delay, std::function<void()> work) override;
    TimePoint now() const override;
    void beginExternalWork() override;
    void endExternalWork() override;
    void postEndingExternalWork(std::function<void()> work) override;

    // Runs work until `done` returns true. Returns false when nothing is left that could make it true, or
    // when external work has not posted back within `realTimeLimit` (by default only a hang passes it).
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds realTimeLimit = testing_support::kHangLimit);
    // Runs until no work is ready, no timer is due and no external work is outstanding; timers in the future
    // stay pending unless `advanceTime` is true, in which case the clock jumps to each of them in turn.
    bool runUntilIdle(bool advanceTime = false,
                      std::chrono::milliseconds realTimeLimit = testing_support::kHangLimit);
    // Moves the clock forward by `delay`, running everything that falls due on the way.
    void advance(Duration delay);
    // Runs one piece of work that is ready or due; when there is none, waits for outstanding external work to
    // post (or end) and runs nothing. False when there was nothing to run or wait for (the clock does not
    // move). Between two calls nothing of the queue runs on the main thread: a test can look at what the work
    // has done so far.
    bool runOne(std::chrono::milliseconds realTimeLimit = testing_support::kHangLimit);
    // Whether work runs outside the main thread that will post back.
    bool hasExternalWork() const;

    std::size_t pendingTimers() const;
    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }

private:
    bool runReady(std::unique_lock<std::mutex>& lock);
    bool fireDueTimer(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> ready_;
    std::multimap<std::pair<TimePoint, std::uint64_t>, std::function<void()>> timers_;
    std::uint64_t timerSequence_ = 0;
    TimePoint now_;
    int externalWork_ = 0;
    std::thread::id mainThread_;
};

} // namespace platform
