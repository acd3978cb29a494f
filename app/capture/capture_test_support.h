#pragma once

#include "platform/paths.h"
#include "platform/task.h"
#include "testing/eventually.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Helpers of the capture tests.
namespace vellorquin::capture_testing {

// Runs the task that `makeTask` returns to its end on the queue and gives its result (or throws its failure).
template <class F> auto runTask(platform::ManualMainQueue& queue, F makeTask) {
    auto handle = platform::spawn(queue, std::move(makeTask));
    if (!queue.runUntil([&] { return handle.isDone(); }))
        throw std::runtime_error("the task did not finish");
    return handle.result();
}

// The program ends while a recorder's start waits on the main queue (what it did off the main thread has
// handed back): the recorder goes first, then the queue, and the start's coroutine with it. The recorder is
// made by `make(queue, memory)` (placement new) in memory that outlives it, and started by `start(recorder)`.
// Whether the start, ended so, left alone the memory the recorder had: it is filled once the recorder is
// gone.
template <class Recorder, class Make, class Start>
bool startEndedAfterItsRecorderLeavesItAlone(Make make, Start start) {
    constexpr std::byte kFill{0x5a};
    std::optional<platform::ManualMainQueue> queue(std::in_place);
    alignas(Recorder) std::array<std::byte, sizeof(Recorder)> memory{};
    Recorder* recorder = make(*queue, memory.data());
    const auto starting = platform::spawn(*queue, [recorder, start] { return start(*recorder); });
    if (!queue->runOne() || !testing_support::eventually([&] { return !queue->hasExternalWork(); }) ||
        starting.isDone())
        throw std::runtime_error("the start did not wait on the queue");
    recorder->~Recorder();
    memory.fill(kFill);
    queue.reset();
    if (!starting.isDone())
        throw std::runtime_error("the start outlived its queue");
    return std::ranges::count(memory, kFill) == static_cast<std::ptrdiff_t>(memory.size());
}

// The message of what `action` throws, or "(nothing thrown)".
inline std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// The failure of the task that `makeTask` returns, run to its end on the queue, or "(nothing thrown)".
template <class F> std::string failureOf(platform::ManualMainQueue& queue, F makeTask) {
    return messageOf([&] { runTask(queue, std::move(makeTask)); });
}

// The files in a folder; none when the folder is missing.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        files.push_back(it->path());
    return files;
}

// Capture files go to a fresh per-test cache folder.
class CaptureFolderFixture {
public:
    CaptureFolderFixture() : cache_("XDG_CACHE_HOME", (home_ / "cache").c_str()) {}
    const testing_support::TempDir& home() const { return home_; }
    // Where the recorders write their files.
    std::filesystem::path temporaryFolder() const { return platform::paths::temporaryFolder(); }

private:
    testing_support::TempDir home_;
    testing_support::ScopedEnv cache_;
};

} // namespace vellorquin::capture_testing
