#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Waits in real time for something another thread or process does (a child program starting, a sound
// server playing). The limit only guards against a hang, on a loaded machine too.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testing_support
