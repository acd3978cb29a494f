#pragma once

#include "platform/main_queue.h"
#include "platform/task.h"

#include <functional>
#include <memory>

namespace vellorquin {

// Decides the answer to the quit requests while the application cleans up first. The first request starts the
// cleanup and is answered "later"; the deferred answer follows through `reply` once the cleanup has ended:
// true quits, false (a failed cleanup) stays, and the next request starts a new cleanup.
//
// The user who asks to quit waits for the cleanup however long it takes (a long meeting's mix, a slow disk),
// and the program is never left half quit: it quits once the cleanup has ended. A request of the system (a
// termination signal, the end of the session) cannot wait that long: it starts a deadline, also over a
// cleanup that a user's request started, and when the deadline passes first the quit gives up: `reply(true)`
// in state timedOut, and the caller says what the unfinished cleanup leaves. The cleanup is not cancelled.
//
// Main thread only. Its tasks hold it weakly, so it may be destroyed while they run.
class TerminationCoordinator {
public:
    enum class State { idle, cleaning, timedOut, ready };
    enum class Decision { now, later };
    // Who asks: the user, who waits for the cleanup, or the system, which waits until the deadline only.
    enum class Request { user, system };

    using Cleanup = std::function<platform::Task<void>()>;
    // Returns when the deadline has passed; throws when cancelled.
    using WaitForDeadline = std::function<platform::Task<void>()>;
    // The deferred answer to the pending request: true quits (in state timedOut: gives up), false stays.
    using Reply = std::function<void(bool)>;

    static constexpr auto kDeadline = std::chrono::seconds(15);

    // Without `waitForDeadline` the deadline is kDeadline on the queue's monotonic clock.
    TerminationCoordinator(platform::MainQueue& queue, Cleanup cleanup, Reply reply,
                           WaitForDeadline waitForDeadline = {});
    ~TerminationCoordinator();
    TerminationCoordinator(const TerminationCoordinator&) = delete;
    TerminationCoordinator& operator=(const TerminationCoordinator&) = delete;

    Decision requestTermination(Request request = Request::user);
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
