#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace platform {

// A thread of its own that runs a GLib main loop in a main context of its own, the thread's default one: what
// its setting up connects there (D-Bus signal subscriptions, objects served on the bus) is called back on
// that thread, and nowhere else, until the loop ends.
class GlibLoopThread {
public:
    // Starts the thread, which runs `setUp`, then the loop until this object ends, then `tearDown`. Returns
    // once `setUp` has returned; when it throws, the thread runs `tearDown` (over what `setUp` left half
    // made) and ends, and this throws what `setUp` threw.
    GlibLoopThread(std::function<void()> setUp, std::function<void()> tearDown);
    // Ends the loop, also one that has not begun to run yet, and waits for the thread, `tearDown` included.
    ~GlibLoopThread();
    GlibLoopThread(const GlibLoopThread&) = delete;
    GlibLoopThread& operator=(const GlibLoopThread&) = delete;

private:
    struct Loop; // the main context and its loop
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

} // namespace platform
