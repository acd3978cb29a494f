#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace corvenna {

// The producer end of a ProducerStream: an unbounded queue that ends once, normally or with an error.
template <class T> class StreamContinuation {
public:
    // Queues the item without waiting; false (and the item dropped) once the stream has ended.
    bool yield(T item) {
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_all();
        return true;
    }
    // Ends the stream; queued items are still delivered, then the error (if any). Later calls do nothing.
    void finish(std::exception_ptr error = nullptr) {
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return;
            finished_ = true;
            error_ = std::move(error);
        }
        ready_.notify_all();
    }

    // The next item, waiting for it; none at a normal end; throws the stream's error after the items.
    std::optional<T> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || finished_; });
        if (!items_.empty()) {
            auto item = std::move(items_.front());
            items_.pop_front();
            return item;
        }
        if (error_)
            std::rethrow_exception(error_);
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool finished_ = false;
    std::exception_ptr error_;
};

// Items made by a producer on a thread of its own, handed out in order by next(). The producer starts at
// once and never waits for the consumer. Whatever it throws ends the stream with that error; returning ends
// it normally. Dropping the stream asks the producer to stop (its stop token) and waits for it.
template <class T> class ProducerStream {
public:
    using Producer = std::function<void(StreamContinuation<T>&, std::stop_token)>;

    explicit ProducerStream(Producer producer)
        : continuation_(std::make_shared<StreamContinuation<T>>()),
          thread_([continuation = continuation_, producer = std::move(producer)](std::stop_token stop) {
              try {
                  producer(*continuation, stop);
                  continuation->finish();
              } catch (...) {
                  continuation->finish(std::current_exception());
              }
          }) {}
    ProducerStream(ProducerStream&&) noexcept = default;
    ProducerStream& operator=(ProducerStream&&) noexcept = default;
    ~ProducerStream() = default; // the thread is asked to stop and joined

    std::optional<T> next() { return continuation_->next(); }

private:
    std::shared_ptr<StreamContinuation<T>> continuation_;
    std::jthread thread_;
};

} // namespace corvenna
