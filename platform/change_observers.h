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

    // Calls every observer whose token is still held, in the order they came; one may add or drop observers.
    void notify() {
        std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
        std::vector<std::shared_ptr<std::function<void()>>> held;
        for (const auto& observer : observers_)
            if (auto callback = observer.lock())
                held.push_back(std::move(callback));
        for (const auto& callback : held)
            (*callback)();
    }

private:
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

} // namespace platform
