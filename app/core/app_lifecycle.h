#pragma once

#include "app/core/termination_coordinator.h"
#include "platform/main_queue.h"

#include <memory>

namespace vellorquin {

class AppStore;

// The application's side of a quit request from the desktop (the tray's Quit, a termination signal, the end
// of the session): the store cleans up before the application quits. The desktop layer calls
// applicationShouldTerminate() for each request, quits on `now`, waits on `later` for the reply callback and
// stays on `cancel`.
class AppLifecycle {
public:
    using Decision = TerminationCoordinator::Decision;

    AppLifecycle(platform::MainQueue& queue, TerminationCoordinator::Reply reply);
    ~AppLifecycle();
    AppLifecycle(const AppLifecycle&) = delete;
    AppLifecycle& operator=(const AppLifecycle&) = delete;

    // The store, set right after it is created; it must outlive this object or be unset first. Without a
    // store a quit request needs no cleanup.
    void setStore(AppStore* store) { store_ = store; }
    AppStore* store() const { return store_; }

    Decision applicationShouldTerminate();
    // The coordinator, made at the first quit request; null before.
    const TerminationCoordinator* termination() const { return termination_.get(); }

private:
    static platform::Task<void> cleanUp(std::weak_ptr<int> alive, AppLifecycle* lifecycle);

    platform::MainQueue& queue_;
    TerminationCoordinator::Reply reply_;
    AppStore* store_ = nullptr;
    std::unique_ptr<TerminationCoordinator> termination_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace vellorquin
