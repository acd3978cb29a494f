#pragma once

#include <vector>

namespace vellorquin {

// One chunk of a long recording, in seconds from the beginning of the recording.
struct AudioChunkRange {
    double start = 0;
    double end = 0; // never before start

    friend bool operator==(const AudioChunkRange&, const AudioChunkRange&) = default;
};

// Splits a long recording into chunks that a transcriber accepts, overlapping neighbours so that no word is
// lost at a cut.
struct AudioChunkPlan {
    // Every range but the last is maximumDuration long, neighbours overlap by exactly `overlap`, the first
    // starts at 0 and the last ends at duration. Arguments it cannot use (non-finite, duration or
    // maximumDuration not positive, overlap negative or not below maximumDuration) give an empty list, and so
    // do arguments that would need more than 2^20 ranges or whose step rounds away to nothing.
    static std::vector<AudioChunkRange> ranges(double duration, double maximumDuration, double overlap);
};

} // namespace vellorquin
