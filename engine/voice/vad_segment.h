#pragma once

#include <cstdint>

namespace corvenna {

// One stretch of speech found by the Silero detector, in seconds from the start of the signal.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    // The time × the rate, truncated toward zero. Throws std::invalid_argument naming the field when the
    // product is not finite or does not fit a signed 64-bit integer.
    std::int64_t startSample(double sampleRate) const;
    std::int64_t endSample(double sampleRate) const;
    // endSample − startSample.
    std::int64_t sampleCount(double sampleRate) const;

    friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

} // namespace corvenna
