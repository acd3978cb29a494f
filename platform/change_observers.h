#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// The callbacks of a service's observeChanges: each is called while its token is held, and the token may
// outlive the service.
class ChangeObservers {
public:
    std::shared_ptr<void> add(std::function<void()> changed) {
        auto token = std::make_shared<std::function<void()>>(std::move(changed));
        observers_.push_back(token);
        return token;
    }

    // Calls every observer whose token is still held when its turn comes, in the order they came: one may
    // drop others (a page deleting the widgets that observe) or add some, which hear from the next change on.
    void notify() {
        std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
        const std::vector<std::weak_ptr<std::function<void()>>> round = observers_;
        for (const auto& observer : round)
            if (const auto callback = observer.lock())
                (*callback)();
    }

    // Observers whose tokens are still held.
    int held() const {
        return static_cast<int>(std::count_if(observers_.begin(), observers_.end(),
                                              [](const auto& observer) { return !observer.expired(); }));
    }

private:
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

} // namespace platform
