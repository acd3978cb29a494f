#include "testing/platform/manual_main_queue.h"

#include "platform/error.h"

namespace platform {

ManualMainQueue::ManualMainQueue()
    : now_(TimePoint{} + std::chrono::hours(1)), mainThread_(std::this_thread::get_id()) {}

ManualMainQueue::~ManualMainQueue() {
    closeToExternalWork();
    for (;;) {
        std::deque<std::function<void()>> ready;
        std::multimap<std::pair<TimePoint, std::uint64_t>, std::function<void()>> timers;
        {
            std::lock_guard lock(mutex_);
            ready.swap(ready_);
            timers.swap(timers_);
        }
        if (ready.empty() && timers.empty())
            return;
    }
}

void ManualMainQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(work));
    }
    changed_.notify_all();
}

void ManualMainQueue::postAfter(Duration delay, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        timers_.emplace(std::pair(now_ + std::max(delay, Duration::zero()), timerSequence_++),
                        std::move(work));
    }
    changed_.notify_all();
}

MainQueue::TimePoint ManualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualMainQueue::beginExternalWork() {
    std::lock_guard lock(mutex_);
    ++externalWork_;
}

void ManualMainQueue::endExternalWork() {
    {
        std::lock_guard lock(mutex_);
        --externalWork_;
    }
    changed_.notify_all();
}

void ManualMainQueue::postEndingExternalWork(std::function<void()> work) {
    // Notified under the lock: the main thread sees the work only after this thread has let go of the queue,
    // which may be destroyed as soon as the work has run.
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
    --externalWork_;
    changed_.notify_all();
}

std::size_t ManualMainQueue::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool ManualMainQueue::runReady(std::unique_lock<std::mutex>& lock) {
    if (ready_.empty())
        return false;
    auto work = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    work();
    lock.lock();
    return true;
}

bool ManualMainQueue::fireDueTimer(std::unique_lock<std::mutex>& lock) {
    if (timers_.empty() || timers_.begin()->first.first > now_)
        return false;
    auto work = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    lock.unlock();
    work();
    lock.lock();
    return true;
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeLimit) {
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished)
            return true;
        if (runReady(lock) || fireDueTimer(lock))
            continue;
        if (externalWork_ > 0) {
            const bool posted =
                changed_.wait_for(lock, realTimeLimit, [&] { return !ready_.empty() || externalWork_ == 0; });
            if (!posted)
                return false;
            continue;
        }
        if (timers_.empty())
            return false;
        now_ = timers_.begin()->first.first; // idle: jump to the next timer
    }
}

bool ManualMainQueue::runUntilIdle(bool advanceTime, std::chrono::milliseconds realTimeLimit) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (runReady(lock) || fireDueTimer(lock))
            continue;
        if (externalWork_ > 0) {
            if (!changed_.wait_for(lock, realTimeLimit,
                                   [&] { return !ready_.empty() || externalWork_ == 0; })) {
                return false;
            }
            continue;
        }
        if (advanceTime && !timers_.empty()) {
            now_ = timers_.begin()->first.first;
            continue;
        }
        return true;
    }
}

bool ManualMainQueue::runOne(std::chrono::milliseconds realTimeLimit) {
    std::unique_lock lock(mutex_);
    if (runReady(lock) || fireDueTimer(lock))
        return true;
    return externalWork_ > 0 &&
           changed_.wait_for(lock, realTimeLimit, [&] { return !ready_.empty() || externalWork_ == 0; });
}

bool ManualMainQueue::hasExternalWork() const {
    std::lock_guard lock(mutex_);
    return externalWork_ > 0;
}

void ManualMainQueue::advance(Duration delay) {
    std::unique_lock lock(mutex_);
    const TimePoint target = now_ + delay;
    for (;;) {
        if (runReady(lock))
            continue;
        if (!timers_.empty() && timers_.begin()->first.first <= target) {
            now_ = std::max(now_, timers_.begin()->first.first);
            fireDueTimer(lock);
            continue;
        }
        break;
    }
    now_ = target;
}

} // namespace platform
