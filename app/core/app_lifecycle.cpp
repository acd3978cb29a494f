#include "app/core/app_lifecycle.h"

#include "app/core/app_store.h"

#include <utility>

namespace vellorquin {

AppLifecycle::AppLifecycle(platform::MainQueue& queue, TerminationCoordinator::Reply reply,
                           TerminationCoordinator::WaitForDeadline waitForDeadline)
    : queue_(queue), reply_(std::move(reply)), waitForDeadline_(std::move(waitForDeadline)) {}

AppLifecycle::~AppLifecycle() {
    lifetime_.reset();
}

AppLifecycle::Decision AppLifecycle::applicationShouldTerminate(Request request) {
    if (!termination_) {
        termination_ = std::make_unique<TerminationCoordinator>(
            queue_, [alive = std::weak_ptr<int>(lifetime_), this] { return cleanUp(alive, this); },
            [this](bool quit) {
                if (quit && termination_->state() == TerminationCoordinator::State::timedOut)
                    sayWhatIsLeft("its deadline passed");
                reply_(quit);
            },
            waitForDeadline_);
    }
    return termination_->requestTermination(request);
}

bool AppLifecycle::giveUp(std::string_view why) {
    if (!termination_ || termination_->state() != TerminationCoordinator::State::cleaning)
        return false;
    sayWhatIsLeft(why);
    return true;
}

void AppLifecycle::sayWhatIsLeft(std::string_view why) {
    if (std::exchange(gaveUp_, true) || store_ == nullptr)
        return;
    store_->terminationGivenUp(why);
}

platform::Task<void> AppLifecycle::cleanUp(std::weak_ptr<int> alive, AppLifecycle* lifecycle) {
    if (alive.expired() || lifecycle->store_ == nullptr)
        co_return;
    auto cleaning = lifecycle->store_->prepareForTermination();
    co_await std::move(cleaning);
}

} // namespace vellorquin
