#pragma once

#include "platform/assistive_technologies.h"
#include "platform/change_observers.h"

namespace platform {

// Assistive technologies for tests: on, off or not yet known as the test turns them, each change heard at
// once.
class SwitchedAssistiveTechnologies final : public AssistiveTechnologies {
public:
    explicit SwitchedAssistiveTechnologies(std::optional<bool> initial = std::nullopt) : enabled_(initial) {}

    std::optional<bool> enabled() const override { return enabled_; }
    std::shared_ptr<void> observeChanges(std::function<void()> changed) override {
        return observers_.add(std::move(changed));
    }

    void turn(std::optional<bool> enabled) {
        if (enabled == enabled_)
            return;
        enabled_ = enabled;
        observers_.notify();
    }

private:
    std::optional<bool> enabled_;
    ChangeObservers observers_;
};

} // namespace platform
