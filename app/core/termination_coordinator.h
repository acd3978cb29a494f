#pragma once

#include "platform/main_queue.h"
#include "platform/task.h"

#include <functional>
#include <memory>

namespace vellorquin {

// Decides the answer to the desktop's quit requests while the application cleans up first. The first request
// starts the cleanup and a deadline and is answered "later"; the deferred answer follows through `reply`:
// true when the cleanup ends in time, false when the deadline passes first. After a timed-out cleanup every
// request is refused until the cleanup has ended; from then on a request quits at once.
//
// Main thread only. Its tasks hold it weakly, so it may be destroyed while they run.
class TerminationCoordinator {
public:
    enum class State { idle, cleaning, timedOut, ready };
    enum class Decision { now, later, cancel };

    using Cleanup = std::function<platform::Task<void>()>;
    // Returns when the deadline has passed; throws when cancelled.
    using WaitForDeadline = std::function<platform::Task<void>()>;
    // The deferred answer to the pending request: true quits, false stays.
    using Reply = std::function<void(bool)>;

    static constexpr auto kDeadline = std::chrono::seconds(15);

    // Without `waitForDeadline` the deadline is kDeadline on the queue's monotonic clock.
    TerminationCoordinator(platform::MainQueue& queue, Cleanup cleanup, Reply reply,
                           WaitForDeadline waitForDeadline = {});
    ~TerminationCoordinator();
    TerminationCoordinator(const TerminationCoordinator&) = delete;
    TerminationCoordinator& operator=(const TerminationCoordinator&) = delete;

    Decision requestTermination();
    State state() const { return state_; }

private:
    platform::Task<void> runCleanup();
    platform::Task<void> runDeadline();
    void finish(bool success);

    platform::MainQueue& queue_;
    State state_ = State::idle;
    platform::TaskHandle<void> cleanupTask_;
    platform::TaskHandle<void> deadlineTask_;
    Cleanup cleanup_;
    WaitForDeadline waitForDeadline_;
    Reply reply_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace vellorquin
