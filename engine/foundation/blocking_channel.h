#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace corvenna {

// An unbounded first-in first-out channel between threads: producers push without waiting, consumers wait
// for the next value. Once closed it takes nothing more; values already in it are still handed out.
template <class T> class BlockingChannel {
public:
    // False (and the value dropped) when the channel is closed.
    bool push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            values_.push_back(std::move(value));
        }
        changed_.notify_one();
        return true;
    }

    // The next value; none once the channel is closed and empty, or when `stop` is requested first.
    std::optional<T> pop(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [this] { return !values_.empty() || closed_; });
        if (values_.empty())
            return std::nullopt;
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

    // The next value when one is waiting, without blocking.
    std::optional<T> tryPop() {
        std::lock_guard lock(mutex_);
        if (values_.empty())
            return std::nullopt;
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<T> values_;
    bool closed_ = false;
};

} // namespace corvenna
