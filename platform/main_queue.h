#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace platform {

// The application's main thread as a queue of work. The application store and its services live on it;
// background threads hand results back by posting. The application runs it on Qt's event loop; tests run a
// manual loop with a virtual clock (ManualMainQueue), so deadlines of seconds are tested in microseconds.
class MainQueue {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    virtual ~MainQueue() = default;

    // Both may be called from any thread; the work runs later on the main thread, in posting order.
    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(Duration delay, std::function<void()> work) = 0;

    // Monotonic time of this queue's clock.
    virtual TimePoint now() const = 0;

    // Work outside the queue that will post back (a background job, a reader thread). A manual queue does not
    // advance its virtual clock while such work is outstanding, so a time-out never overtakes a reply that is
    // already on its way. Every begin is paired with one end, from any thread.
    virtual void beginExternalWork() {}
    virtual void endExternalWork() {}
    // Posts the work and ends one unit of external work. The calling thread must not touch the queue
    // afterwards: it may be gone once the work has run. Here the work ends first and the post is the last
    // touch; a queue whose clock waits for external work does both in one step, so that the clock cannot
    // move between the two.
    virtual void postEndingExternalWork(std::function<void()> work) {
        endExternalWork();
        post(std::move(work));
    }
};

// Keeps one unit of external work registered for its lifetime.
class ExternalWork {
public:
    explicit ExternalWork(MainQueue& queue) : queue_(&queue) { queue_->beginExternalWork(); }
    ~ExternalWork() {
        if (queue_ != nullptr)
            queue_->endExternalWork();
    }
    ExternalWork(ExternalWork&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    // Hands the result back and ends the work in one step.
    void finish(std::function<void()> work) {
        std::exchange(queue_, nullptr)->postEndingExternalWork(std::move(work));
    }
    ExternalWork(const ExternalWork&) = delete;
    ExternalWork& operator=(const ExternalWork&) = delete;
    ExternalWork& operator=(ExternalWork&&) = delete;

private:
    MainQueue* queue_;
};

} // namespace platform
