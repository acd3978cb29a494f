#pragma once

#include "platform/main_queue.h"
#include "testing/eventually.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace testing_support {

// A main queue whose clock is the real one; the test thread runs it.
class RealTimeQueue final : public platform::MainQueue {
public:
    ~RealTimeQueue() override { closeToExternalWork(); }

    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(work));
        changed_.notify_all();
    }
    void postAfter(Duration delay, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        timers_.emplace(now() + delay, std::move(work));
        changed_.notify_all();
    }
    TimePoint now() const override { return Clock::now(); }

    // Runs work until `done` holds or `limit` has passed; returns whether `done` holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangLimit) {
        const TimePoint deadline = now() + limit;
        for (;;) {
            runReady();
            if (done())
                return true;
            if (now() >= deadline)
                return false;
            std::unique_lock lock(mutex_);
            TimePoint wake = deadline;
            if (!timers_.empty() && timers_.begin()->first < wake)
                wake = timers_.begin()->first;
            changed_.wait_until(lock, wake, [&] { return !ready_.empty(); });
        }
    }
    // Runs whatever arrives during `duration`: lets late or duplicate events show themselves.
    void runFor(std::chrono::milliseconds duration) {
        runUntil([] { return false; }, duration);
    }

private:
    void runReady() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (!timers_.empty() && timers_.begin()->first <= now()) {
                    work = std::move(timers_.begin()->second);
                    timers_.erase(timers_.begin());
                } else if (!ready_.empty()) {
                    work = std::move(ready_.front());
                    ready_.pop_front();
                } else {
                    return;
                }
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> ready_;
    std::multimap<TimePoint, std::function<void()>> timers_;
};

} // namespace testing_support
