#pragma once

#include "engine/foundation/app_logger.h"

#include <chrono>
#include <string>
#include <string_view>

namespace corvenna::offline_profiling {

// Writes "[Profiling] " and the message as one line to standard error; a failed write is logged as a warning
// through `logger`.
void emitProfileLog(std::string_view message, const AppLogger& logger);

// Milliseconds in a steady-clock duration.
double milliseconds(std::chrono::steady_clock::duration duration);

// A named interval of the diarizer ("Segmentation Model Prediction", "VBx Clustering Algorithm", ...),
// logged at debug level with its length when it ends, under the subsystem "com.corvenna.diarization".
class Interval {
public:
    explicit Interval(std::string name);
    ~Interval();
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;

private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace corvenna::offline_profiling
