#include "engine/voice/operation_turn.h"

#include "platform/task.h"

#include <algorithm>

namespace corvenna {

void OperationTurn::acquire(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested())
        throw platform::CancellationError();
    if (!held_) {
        held_ = true;
        return;
    }
    Waiter waiter;
    waiters_.push_back(&waiter);
    handedOver_.wait(lock, stop, [&] { return waiter.granted; });
    if (waiter.granted)
        return;
    waiters_.remove(&waiter);
    throw platform::CancellationError();
}

void OperationTurn::release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    waiters_.front()->granted = true;
    waiters_.pop_front();
    handedOver_.notify_all();
}

std::size_t OperationTurn::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

} // namespace corvenna
