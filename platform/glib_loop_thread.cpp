#include "platform/glib_loop_thread.h"

#include <exception>
#include <future>
#include <glib.h>
#include <utility>

namespace platform {

struct GlibLoopThread::Loop {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);

    Loop() = default;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

GlibLoopThread::GlibLoopThread(std::function<void()> setUp, std::function<void()> tearDown)
    : loop_(std::make_unique<Loop>()) {
    std::promise<void> ready;
    std::future<void> setUpEnded = ready.get_future();
    thread_ =
        std::thread([loop = loop_.get(), &ready, setUp = std::move(setUp), tearDown = std::move(tearDown)] {
            g_main_context_push_thread_default(loop->context); // what is set up here calls back here
            std::exception_ptr failure;
            try {
                setUp();
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                ready.set_exception(failure); // the constructor waits for this thread to end
            } else {
                ready.set_value(); // `ready` is gone once the constructor has returned
                g_main_loop_run(loop->loop);
            }
            tearDown();
            g_main_context_pop_thread_default(loop->context);
        });
    try {
        setUpEnded.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

GlibLoopThread::~GlibLoopThread() {
    // An idle source rather than g_main_loop_quit: it also ends a loop that has not begun to run yet.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_->loop, nullptr);
    g_source_attach(quit, loop_->context);
    g_source_unref(quit);
    thread_.join();
}

} // namespace platform
