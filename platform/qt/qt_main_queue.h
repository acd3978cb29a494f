#pragma once

#include "platform/main_queue.h"

#include <QObject>
#include <memory>

namespace platform {

// The application's main queue on Qt's event loop: work posted from any thread runs on the thread that made
// the queue (the GUI thread), in posting order; delayed work runs on a precise timer of that thread. Work
// still queued when the queue is destroyed is dropped, and so is work that external work hands back after it.
// External work is not counted: real time never waits.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(Duration delay, std::function<void()> work) override;
    TimePoint now() const override { return Clock::now(); }

private:
    // Lives on the queue's thread; queued calls and timers die with it.
    std::unique_ptr<QObject> context_;
};

} // namespace platform
