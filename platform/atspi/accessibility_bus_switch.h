#pragma once

#include "platform/assistive_technologies.h"
#include "platform/main_queue.h"

#include <memory>

namespace platform {

// The switch as the session bus's accessibility bus launcher keeps it (org.a11y.Status IsEnabled): read once
// when made, then followed through the launcher's PropertiesChanged signal, and read again when the launcher
// starts anew. A thread of its own waits on one private connection to the session bus and does nothing while
// nothing changes. Without a session bus, or while the launcher does not answer, they are off.
class AccessibilityBusSwitch final : public AssistiveTechnologies {
public:
    explicit AccessibilityBusSwitch(MainQueue& queue);
    ~AccessibilityBusSwitch() override;
    AccessibilityBusSwitch(const AccessibilityBusSwitch&) = delete;
    AccessibilityBusSwitch& operator=(const AccessibilityBusSwitch&) = delete;

    std::optional<bool> enabled() const override;
    std::shared_ptr<void> observeChanges(std::function<void()> changed) override;

private:
    struct State;
    class Watch;
    std::shared_ptr<State> state_;
    std::unique_ptr<Watch> watch_;
};

} // namespace platform
