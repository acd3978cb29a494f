#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

    MainQueue() : gate_(std::make_shared<Gate>(this)) {}
    virtual ~MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Both may be called from any thread; the work runs later on the main thread, in posting order.
    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(Duration delay, std::function<void()> work) = 0;

    // Monotonic time of this queue's clock.
    virtual TimePoint now() const = 0;

    // Work outside the queue that will post back (a background job, a reader thread). A manual queue does not
    // advance its virtual clock while such work is outstanding, so a time-out never overtakes a reply that is
    // already on its way. Every begin is paired with one end, from any thread. Such work reaches the queue
    // through ExternalWork, which may outlive it (the program quits within a deadline, not after its jobs).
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

protected:
    // The first step of every queue's destructor, while the queue is whole: external work that ends later
    // finds it gone and drops its work. Waits for a hand-back that is under way.
    void closeToExternalWork() {
        const std::lock_guard lock(gate_->mutex);
        gate_->queue = nullptr;
    }

private:
    friend class ExternalWork;
    // Shared with the external work: which queue it hands back to, while there is one.
    struct Gate {
        explicit Gate(MainQueue* open) : queue(open) {}
        std::mutex mutex;
        MainQueue* queue;
    };
    std::shared_ptr<Gate> gate_;
};

// Keeps one unit of external work registered for its lifetime. Once the queue is gone, ending the work leaves
// it alone.
class ExternalWork {
public:
    explicit ExternalWork(MainQueue& queue) : gate_(queue.gate_) { queue.beginExternalWork(); }
    ~ExternalWork() {
        if (!gate_)
            return;
        const std::lock_guard lock(gate_->mutex);
        if (gate_->queue != nullptr)
            gate_->queue->endExternalWork();
    }
    ExternalWork(ExternalWork&& other) noexcept : gate_(std::move(other.gate_)) {}
    // Hands the result back and ends the work in one step. When the queue is gone, the work is dropped here,
    // on the calling thread, with no lock held: what it owns may end tasks that hand back in turn.
    void finish(std::function<void()> work) {
        const std::shared_ptr<MainQueue::Gate> gate = std::exchange(gate_, nullptr);
        {
            const std::lock_guard lock(gate->mutex);
            if (gate->queue != nullptr) {
                gate->queue->postEndingExternalWork(std::move(work));
                return;
            }
        }
        work = nullptr;
    }
    ExternalWork(const ExternalWork&) = delete;
    ExternalWork& operator=(const ExternalWork&) = delete;
    ExternalWork& operator=(ExternalWork&&) = delete;

private:
    std::shared_ptr<MainQueue::Gate> gate_;
};

} // namespace platform
