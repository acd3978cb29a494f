#include "app/core/app_lifecycle.h"

#include "app/core/app_store.h"

namespace vellorquin {

AppLifecycle::AppLifecycle(platform::MainQueue& queue, TerminationCoordinator::Reply reply)
    : queue_(queue), reply_(std::move(reply)) {}

AppLifecycle::~AppLifecycle() {
    lifetime_.reset();
}

AppLifecycle::Decision AppLifecycle::applicationShouldTerminate() {
    if (!termination_) {
        termination_ = std::make_unique<TerminationCoordinator>(
            queue_, [alive = std::weak_ptr<int>(lifetime_), this] { return cleanUp(alive, this); }, reply_);
    }
    return termination_->requestTermination();
}

platform::Task<void> AppLifecycle::cleanUp(std::weak_ptr<int> alive, AppLifecycle* lifecycle) {
    if (alive.expired() || lifecycle->store_ == nullptr)
        co_return;
    auto cleaning = lifecycle->store_->prepareForTermination();
    co_await std::move(cleaning);
}

} // namespace vellorquin
