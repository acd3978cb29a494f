#pragma once

#include "app/core/termination_coordinator.h"
#include "platform/main_queue.h"

#include <memory>
#include <string_view>

namespace vellorquin {

class AppStore;

// The application's side of a quit request (the tray's Quit, Control+Q, a termination signal, the end of the
// session): the store cleans up before the application quits. The desktop layer calls
// applicationShouldTerminate() for each request, quits on `now` and waits on `later` for the reply callback.
// A quit that gives up before the cleanup has ended (the deadline of a request of the system passed, or
// giveUp()) first says on standard error what the cleanup leaves unfinished.
class AppLifecycle {
public:
    using Decision = TerminationCoordinator::Decision;
    using Request = TerminationCoordinator::Request;

    // Without `waitForDeadline`, the coordinator's own deadline.
    AppLifecycle(platform::MainQueue& queue, TerminationCoordinator::Reply reply,
                 TerminationCoordinator::WaitForDeadline waitForDeadline = {});
    ~AppLifecycle();
    AppLifecycle(const AppLifecycle&) = delete;
    AppLifecycle& operator=(const AppLifecycle&) = delete;

    // The store, set right after it is created; it must outlive this object or be unset first. Without a
    // store a quit request needs no cleanup.
    void setStore(AppStore* store) { store_ = store; }
    AppStore* store() const { return store_; }

    Decision applicationShouldTerminate(Request request = Request::user);
    // The program ends now, whatever the cleanup still does (a second termination signal, the session's
    // end): says what the cleanup leaves unfinished, when one runs. True when one ran.
    bool giveUp(std::string_view why);
    // The coordinator, made at the first quit request; null before.
    const TerminationCoordinator* termination() const { return termination_.get(); }

private:
    static platform::Task<void> cleanUp(std::weak_ptr<int> alive, AppLifecycle* lifecycle);
    // Once per run: what the unfinished cleanup leaves, and why the quit gives up on it.
    void sayWhatIsLeft(std::string_view why);

    platform::MainQueue& queue_;
    TerminationCoordinator::Reply reply_;
    TerminationCoordinator::WaitForDeadline waitForDeadline_;
    AppStore* store_ = nullptr;
    std::unique_ptr<TerminationCoordinator> termination_;
    bool gaveUp_ = false;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace vellorquin
