#pragma once

#include <chrono>

namespace corvenna {

// Seconds on the steady clock since start: the stage timings the managers log and report.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace corvenna
