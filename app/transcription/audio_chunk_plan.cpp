#include "app/transcription/audio_chunk_plan.h"

#include <algorithm>
#include <cmath>

namespace vellorquin {

std::vector<AudioChunkRange> AudioChunkPlan::ranges(double duration, double maximumDuration, double overlap) {
    if (!std::isfinite(duration) || duration <= 0)
        return {};
    if (!std::isfinite(maximumDuration) || maximumDuration <= 0)
        return {};
    if (!std::isfinite(overlap) || overlap < 0 || overlap >= maximumDuration)
        return {};

    // A plan this long could not be held in memory or transcribed; 2^20 chunks of the usual 600 s are
    // twenty years of audio.
    constexpr double kMaximumChunks = 1 << 20;
    const double chunks = duration <= maximumDuration
                              ? 1
                              : std::ceil((duration - maximumDuration) / (maximumDuration - overlap)) + 1;
    if (chunks > kMaximumChunks)
        return {};

    std::vector<AudioChunkRange> plan;
    plan.reserve(static_cast<std::size_t>(chunks));
    double start = 0;
    while (true) {
        const double end = std::min(start + maximumDuration, duration);
        plan.push_back({start, end});
        if (end >= duration)
            return plan;
        const double next = end - overlap;
        // A step far below the chunk length can round away to nothing; the plan would never reach the end.
        if (next <= start)
            return {};
        start = next;
    }
}

} // namespace vellorquin
