#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// The longest a test waits in real time for something that is bound to happen: only a hang passes it, on a
// loaded two-processor machine too. The virtual-clock queue waits for background work as long.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes(2);

// Waits in real time for something another thread or process does (a child program starting, a sound
// server playing).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testing_support
