#pragma once

#include "platform/manual_main_queue.h"
#include "platform/task.h"
#include "testing/temp_dir.h"

#include <stdexcept>
#include <utility>

// Helpers of the capture tests.
namespace vellorquin::capture_testing {

// Runs the task that `makeTask` returns to its end on the queue and gives its result (or throws its failure).
template <class F> auto runTask(platform::ManualMainQueue& queue, F makeTask) {
    auto handle = platform::spawn(queue, std::move(makeTask));
    if (!queue.runUntil([&] { return handle.isDone(); }))
        throw std::runtime_error("the task did not finish");
    return handle.result();
}

// Capture files go to a fresh per-test cache folder.
class CaptureFolderFixture {
public:
    CaptureFolderFixture() : cache_("XDG_CACHE_HOME", (home_ / "cache").c_str()) {}
    const testing_support::TempDir& home() const { return home_; }

private:
    testing_support::TempDir home_;
    testing_support::ScopedEnv cache_;
};

} // namespace vellorquin::capture_testing
