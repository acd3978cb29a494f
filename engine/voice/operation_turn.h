#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <stop_token>

namespace corvenna {

// A turn that operations on one object take one at a time, first come first served, across threads. A
// waiter whose stop token fires leaves the queue and throws platform::CancellationError; the others keep
// their order. Releasing hands the turn straight to the oldest waiter, so no newcomer can slip in between.
class OperationTurn {
public:
    // Takes the turn, waiting behind earlier callers. Throws platform::CancellationError, without the turn,
    // when `stop` is requested before the turn is handed over (also when it already was on entry).
    void acquire(std::stop_token stop);
    void release();

    // Operations waiting for the turn now.
    std::size_t waiting() const;

    // Holds the turn for a scope.
    class Held {
    public:
        Held(OperationTurn& turn, std::stop_token stop) : turn_(turn) { turn_.acquire(std::move(stop)); }
        ~Held() { turn_.release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        OperationTurn& turn_;
    };

private:
    struct Waiter {
        bool granted = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable_any handedOver_;
    bool held_ = false;
    std::list<Waiter*> waiters_; // oldest first
};

} // namespace corvenna
