#pragma once

#include "platform/main_queue.h"

#include <functional>
#include <memory>

namespace platform {

// A repeating timer on a main queue. Like the desktop's run-loop timers it keeps firing until it is
// invalidated, whether or not anyone still holds a handle; copies of a handle refer to the same timer.
// Main thread only.
class RepeatingTimer {
public:
    RepeatingTimer() = default; // no timer

    // Calls `tick` every `interval` on the queue, the first time one interval from now.
    static RepeatingTimer schedule(MainQueue& queue, MainQueue::Duration interval,
                                   std::function<void()> tick);

    // Stops the timer: no tick runs after this, not even one already due. Harmless on an empty handle.
    void invalidate() const;
    bool isValid() const;

private:
    struct State;
    explicit RepeatingTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static void arm(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace platform
