#include "platform/repeating_timer.h"

namespace platform {

struct RepeatingTimer::State {
    MainQueue* queue = nullptr;
    MainQueue::Duration interval{};
    std::function<void()> tick;
    bool valid = true;
};

RepeatingTimer RepeatingTimer::schedule(MainQueue& queue, MainQueue::Duration interval,
                                        std::function<void()> tick) {
    auto state = std::make_shared<State>();
    state->queue = &queue;
    state->interval = interval;
    state->tick = std::move(tick);
    arm(state);
    return RepeatingTimer(state);
}

// Each pending firing owns the state, so a timer lives exactly as long as it is valid.
void RepeatingTimer::arm(const std::shared_ptr<State>& state) {
    state->queue->postAfter(state->interval, [state] {
        if (!state->valid)
            return;
        state->tick();
        if (state->valid)
            arm(state);
    });
}

void RepeatingTimer::invalidate() const {
    if (state_)
        state_->valid = false;
}

bool RepeatingTimer::isValid() const {
    return state_ && state_->valid;
}

} // namespace platform
