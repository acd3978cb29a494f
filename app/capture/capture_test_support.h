#pragma once

#include "platform/manual_main_queue.h"
#include "platform/task.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <thread>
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

// Waits in real time for something the sound server does; the limit only guards against a hang.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A 440 Hz tone of interleaved frames.
inline std::vector<float> tone(int rate, int channels, double seconds, float amplitude = 0.5f) {
    const auto frames = static_cast<std::size_t>(std::llround(rate * seconds));
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
            samples[i * static_cast<std::size_t>(channels) + c] = static_cast<float>(
                amplitude * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    return samples;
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
