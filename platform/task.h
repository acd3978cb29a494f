#pragma once

#include "platform/error.h"
#include "platform/main_queue.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Asynchronous work of the application, as C++20 coroutines on the main queue.
//
//   Task<T>        a coroutine; lazy: it runs when awaited (sharing the awaiter's queue and cancellation) or
//                  when spawned.
//   spawn(q, f)    starts the Task<T> that f() returns on the main queue q, with its own cancellation, and
//                  returns a TaskHandle<T>: the handle can cancel it and be awaited. Like a thread, the task
//                  runs to its end whether or not anyone keeps the handle: what will resume it (queued work,
//                  a timer, a background job, a task it awaits) keeps it alive. A task that nothing can
//                  resume any more (its queue was destroyed with that work still queued, or before its
//                  background job ended) ends as cancelled, and its coroutines and f are destroyed (by the
//                  job's thread, in the latter case); so are a finished task's, once its result is kept.
//   co_await sleepFor(d)        sleeps on the queue's clock.
//   co_await background(fn)     runs fn (optionally taking a std::stop_token) on a worker thread and resumes
//                               on the main queue with its result.
//   co_await checkCancellation()
//
// Every suspension point checks cancellation and throws CancellationError once the task was cancelled: a
// cancelled sleep ends at once; a background job is asked to stop through its token and awaited to its end
// (it may be using what the task owns), then its result is dropped.
namespace platform {

class CancellationError : public Error {
public:
    CancellationError() : Error("The operation was cancelled.") {}
};

// Whether a failure caught from a task's work is the task's cancellation rather than a failure of the work.
inline bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

namespace task_detail {

// A spawned task, as the machinery that resumes its coroutines sees it.
class Owner {
public:
    virtual ~Owner() = default;
    // Nothing can resume the task any more: it ends as cancelled, and its coroutines and factory are freed.
    virtual void abandon() noexcept = 0;
};

struct Context {
    MainQueue* queue = nullptr;
    std::stop_source stop;
    std::weak_ptr<Owner> owner; // the spawned task; weak, so that a task never owns itself
};

// One pending resumption of a task, held by whatever will resume it. It keeps the task alive; dropped unused,
// it means that the task can never continue, and the task is abandoned.
class WakeUp {
public:
    WakeUp(const Context& context, std::coroutine_handle<> handle)
        : owner_(context.owner.lock()), handle_(handle) {}
    ~WakeUp() {
        if (!used_.load() && owner_)
            owner_->abandon();
    }
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // Whether this caller is the one that resumes: true once only.
    bool claim() noexcept { return !used_.exchange(true); }
    void resume() {
        if (claim())
            handle_.resume();
    }

private:
    std::shared_ptr<Owner> owner_;
    std::coroutine_handle<> handle_;
    std::atomic<bool> used_ = false;
};

// Queues the resumption; the queued work then holds it (moved, so that no other thread keeps a reference).
inline void postWakeUp(MainQueue& queue, std::shared_ptr<WakeUp> wake) {
    queue.post([wake = std::move(wake)] { wake->resume(); });
}

using StopWake = std::optional<std::stop_callback<std::function<void()>>>;

// A cancellation of the task resumes it at once, unless what it waits for already has; the callback holds the
// wake-up weakly, so only what the task waits for keeps it.
inline void wakeOnStop(StopWake& onStop, const Context& context, const std::shared_ptr<WakeUp>& wake) {
    onStop.emplace(context.stop.get_token(),
                   std::function<void()>([queue = context.queue, weak = std::weak_ptr<WakeUp>(wake)] {
                       if (auto pending = weak.lock())
                           postWakeUp(*queue, std::move(pending));
                   }));
}

// Runs `handOver`, which gives the wake-up to what will resume the task. When that throws, the coroutine is
// resumed at once with the failure, so the wake-up must not abandon it.
template <class F> void handOver(WakeUp& wake, F&& give) {
    try {
        give();
    } catch (...) {
        wake.claim();
        throw;
    }
}

class PromiseBase {
public:
    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
            auto& promise = handle.promise();
            if (promise.continuation)
                return promise.continuation;
            if (promise.onComplete)
                promise.onComplete();
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    std::shared_ptr<Context> context;
    std::coroutine_handle<> continuation; // the awaiting coroutine, when awaited inline
    std::function<void()> onComplete;     // the spawned task's bookkeeping, when it is a root
    std::exception_ptr error;
};

template <class T> class Promise;
template <class T> struct SpawnState;

} // namespace task_detail

template <class T = void> class [[nodiscard]] Task {
public:
    using promise_type = task_detail::Promise<T>;
    using value_type = T;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_)
                handle_.destroy();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_)
            handle_.destroy();
    }

    struct Awaiter {
        std::coroutine_handle<promise_type> child;
        bool await_ready() const noexcept { return false; }
        template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            child.promise().context = parent.promise().context;
            child.promise().continuation = parent;
            return child;
        }
        T await_resume() { return child.promise().take(); }
    };

    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

private:
    friend class task_detail::Promise<T>;
    template <class U> friend struct task_detail::SpawnState;
    template <class U> friend class TaskHandle;
    template <class F> friend auto spawn(MainQueue&, F);

    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace task_detail {

template <class T> class Promise : public PromiseBase {
public:
    Task<T> get_return_object() { return Task<T>(std::coroutine_handle<Promise>::from_promise(*this)); }
    template <class U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    T take() {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
    std::optional<T> value;
};

template <> class Promise<void> : public PromiseBase {
public:
    Task<void> get_return_object() { return Task<void>(std::coroutine_handle<Promise>::from_promise(*this)); }
    void return_void() noexcept {}
    void take() {
        if (error)
            std::rethrow_exception(error);
    }
};

template <class T> struct Outcome { std::optional<T> value; };
template <> struct Outcome<void> {};

// A spawned task: the coroutine, its result, and the coroutines waiting for it. It is owned by its handles
// and by what will resume it, never by itself: the factory's captures or the coroutine may hold its handle.
template <class T> struct SpawnState final : Owner {
    std::shared_ptr<Context> context;
    std::function<Task<T>()> factory; // owns the captures the coroutine refers to
    std::optional<Task<T>> task;
    bool done = false;
    Outcome<T> outcome;
    std::exception_ptr error;
    std::vector<std::shared_ptr<WakeUp>> waiters;

    // Frees a finished task's coroutine and factory when the queued work that holds it runs or is dropped,
    // which is after the coroutine's final suspension has returned.
    struct Release {
        std::shared_ptr<SpawnState> state;
        ~Release() {
            state->task.reset();
            state->factory = nullptr;
        }
    };

    void complete() {
        try {
            if constexpr (std::is_void_v<T>) {
                task->handle_.promise().take();
            } else {
                outcome.value.emplace(task->handle_.promise().take());
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        for (auto& waiter : std::exchange(waiters, {}))
            postWakeUp(*context->queue, std::move(waiter));
        // Not here: this runs inside the coroutine's final suspension. (What resumed it holds this state.)
        if (auto self = std::static_pointer_cast<SpawnState>(context->owner.lock())) {
            auto release = std::make_shared<Release>(std::move(self));
            context->queue->post([release] {});
        }
    }

    void abandon() noexcept override {
        if (done)
            return;
        done = true;
        error = std::make_exception_ptr(CancellationError());
        // Taken out first: what they free may reach this state again. The coroutines go first, then the
        // captures they used, then the tasks that waited for this one, which are abandoned in turn.
        std::optional<Task<T>> coroutine = std::exchange(task, std::nullopt);
        std::function<Task<T>()> captures = std::exchange(factory, nullptr);
        std::vector<std::shared_ptr<WakeUp>> waiting = std::exchange(waiters, {});
        coroutine.reset();
        captures = nullptr;
        waiting.clear();
    }
};

} // namespace task_detail

// A running task started by spawn(). Copies refer to the same task.
template <class T = void> class TaskHandle {
public:
    TaskHandle() = default;

    void cancel() const {
        if (state_)
            state_->context->stop.request_stop();
    }
    bool isCancelled() const { return state_ && state_->context->stop.stop_requested(); }
    bool isDone() const { return !state_ || state_->done; }
    bool isValid() const { return state_ != nullptr; }

    // The result of a finished task; rethrows its failure.
    T result() const {
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return *state_->outcome.value;
    }

    // co_await handle: waits for the end and gives the result or rethrows the failure.
    auto operator co_await() const noexcept { return Awaiter<true>{state_}; }
    // co_await handle.completion(): waits for the end and never throws.
    auto completion() const noexcept { return Awaiter<false>{state_}; }

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.state_ == b.state_; }

private:
    template <class F> friend auto spawn(MainQueue&, F);
    explicit TaskHandle(std::shared_ptr<task_detail::SpawnState<T>> state) : state_(std::move(state)) {}

    template <bool Rethrow> struct Awaiter {
        std::shared_ptr<task_detail::SpawnState<T>> state;
        bool await_ready() const noexcept { return !state || state->done; }
        template <class P> void await_suspend(std::coroutine_handle<P> waiter) const {
            auto wake = std::make_shared<task_detail::WakeUp>(*waiter.promise().context, waiter);
            task_detail::handOver(*wake, [&] { state->waiters.push_back(wake); });
        }
        auto await_resume() const {
            if constexpr (Rethrow) {
                return TaskHandle(state).result();
            }
        }
    };

    std::shared_ptr<task_detail::SpawnState<T>> state_;
};

// Starts the coroutine that `makeTask()` returns on the main queue (not before the current work returns).
// `makeTask` is kept alive until the task ends, so a lambda's captures may be used by the coroutine. A task
// cancelled before it began still begins: like any cancelled task it runs until its first suspension point,
// so the work it does before that (securing a recording, freeing a slot) is never skipped.
template <class F> auto spawn(MainQueue& queue, F makeTask) {
    using TaskType = std::invoke_result_t<F&>;
    using T = typename TaskType::value_type;
    auto state = std::make_shared<task_detail::SpawnState<T>>();
    state->context = std::make_shared<task_detail::Context>();
    state->context->queue = &queue;
    state->context->owner = state;
    state->factory = std::move(makeTask);
    // The start is the task's first resumption: the queued work holds the task until then.
    auto start = std::make_shared<task_detail::WakeUp>(*state->context, nullptr);
    queue.post([start, raw = state.get()] {
        if (!start->claim())
            return;
        raw->task.emplace(raw->factory());
        auto& promise = raw->task->handle_.promise();
        promise.context = raw->context;
        promise.onComplete = [raw] { raw->complete(); };
        raw->task->handle_.resume();
    });
    return TaskHandle<T>(state);
}

namespace task_detail {

struct CancellationCheck {
    std::shared_ptr<Context> context;
    bool await_ready() const noexcept { return false; }
    template <class P> bool await_suspend(std::coroutine_handle<P> handle) noexcept {
        context = handle.promise().context;
        return false; // never actually suspends
    }
    void await_resume() const {
        if (context && context->stop.stop_requested())
            throw CancellationError();
    }
};

struct CancellationQuery {
    std::shared_ptr<Context> context;
    bool await_ready() const noexcept { return false; }
    template <class P> bool await_suspend(std::coroutine_handle<P> handle) noexcept {
        context = handle.promise().context;
        return false;
    }
    bool await_resume() const noexcept { return context && context->stop.stop_requested(); }
};

struct QueueQuery {
    MainQueue* queue = nullptr;
    bool await_ready() const noexcept { return false; }
    template <class P> bool await_suspend(std::coroutine_handle<P> handle) noexcept {
        queue = handle.promise().context->queue;
        return false;
    }
    MainQueue& await_resume() const noexcept { return *queue; }
};

struct Sleep {
    MainQueue::Duration delay;
    std::shared_ptr<Context> context;
    StopWake onStop;

    bool await_ready() const noexcept { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> handle) {
        context = handle.promise().context;
        auto wake = std::make_shared<WakeUp>(*context, handle);
        MainQueue* queue = context->queue;
        wakeOnStop(onStop, *context, wake);
        handOver(*wake, [&] { queue->postAfter(delay, [wake] { wake->resume(); }); });
    }
    void await_resume() {
        onStop.reset();
        if (context->stop.stop_requested())
            throw CancellationError();
    }
};

template <class F> struct BackgroundTraits {
    static constexpr bool takesToken = std::is_invocable_v<F&, std::stop_token>;
    using Result = typename std::conditional_t<takesToken, std::invoke_result<F&, std::stop_token>,
                                               std::invoke_result<F&>>::type;
};

template <class F> struct Background {
    using R = typename BackgroundTraits<F>::Result;
    F fn;
    std::shared_ptr<Context> context;
    Outcome<R> outcome;
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> handle) {
        context = handle.promise().context;
        MainQueue* queue = context->queue;
        // The job uses the coroutine's frame, so it holds the task until it has handed back.
        auto wake = std::make_shared<WakeUp>(*context, handle);
        handOver(*wake, [&] { run(*queue, wake); });
    }
    void run(MainQueue& queue, std::shared_ptr<WakeUp> wake) {
        std::thread([this, wake = std::move(wake), token = context->stop.get_token(),
                     work = ExternalWork(queue)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    if constexpr (BackgroundTraits<F>::takesToken)
                        fn(token);
                    else
                        fn();
                } else {
                    if constexpr (BackgroundTraits<F>::takesToken)
                        outcome.value.emplace(fn(token));
                    else
                        outcome.value.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
            work.finish([wake = std::move(wake)] { wake->resume(); });
        }).detach();
    }
    R await_resume() {
        if (context->stop.stop_requested())
            throw CancellationError();
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*outcome.value);
    }
};

// Waits for a callback: see resumeWith.
template <class T> struct CallbackWait {
    std::function<void(std::function<void(T)>)> start;
    std::shared_ptr<Context> context;
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    StopWake onStop;

    bool await_ready() const noexcept { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> handle) {
        context = handle.promise().context;
        auto wake = std::make_shared<WakeUp>(*context, handle);
        MainQueue* queue = context->queue;
        wakeOnStop(onStop, *context, wake);
        handOver(*wake, [&] {
            start([queue, wake, value = value](T result) {
                *value = std::move(result);
                queue->post([wake] { wake->resume(); });
            });
        });
    }
    T await_resume() {
        onStop.reset();
        if (context->stop.stop_requested() || !value->has_value())
            throw CancellationError();
        return std::move(**value);
    }
};

} // namespace task_detail

// co_await checkCancellation(): throws CancellationError when the task was cancelled.
inline task_detail::CancellationCheck checkCancellation() noexcept {
    return {};
}

// co_await cancellationRequested(): whether the task was cancelled, without throwing; for clean-up code that
// must tell a cancellation apart from the failure it is handling.
inline task_detail::CancellationQuery cancellationRequested() noexcept {
    return {};
}

// co_await currentQueue(): the main queue the task runs on.
inline task_detail::QueueQuery currentQueue() noexcept {
    return {};
}

// co_await resumeWith<T>(start): calls start(resume); the task continues on the main queue with the value
// that resume (callable once, from any thread) is given, or at once with CancellationError when cancelled.
// When resume is dropped uncalled, nothing can continue the task, which ends as cancelled.
template <class T>
task_detail::CallbackWait<T> resumeWith(std::function<void(std::function<void(T)>)> start) {
    return task_detail::CallbackWait<T>{std::move(start), nullptr, std::make_shared<std::optional<T>>(),
                                        std::nullopt};
}

// co_await sleepFor(d): resumes after d on the queue's clock, or at once with CancellationError when
// cancelled.
inline task_detail::Sleep sleepFor(MainQueue::Duration delay) {
    return task_detail::Sleep{delay, nullptr, std::nullopt};
}

// co_await background(fn): runs fn() or fn(std::stop_token) on a worker thread; resumes on the main queue
// with its result or its exception. A job that owns its captures is named before the co_await (GCC 12
// destroys a closure written inside a co_await expression twice; scripts/check-sources enforces this):
//     auto job = platform::background([path] { return read(path); });
//     auto bytes = co_await job;
template <class F> task_detail::Background<F> background(F fn) {
    return task_detail::Background<F>{std::move(fn), nullptr, {}, nullptr};
}

} // namespace platform
