#include "engine/asr/streaming/unified_streaming_windower.h"

#include <algorithm>

namespace corvenna {

std::optional<UnifiedStreamingWindower::WindowPlan>
UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples, bool isFinal) {
    if (finalFlushEmitted)
        return std::nullopt;
    const std::int64_t step = config.chunkSamples() + (consumedSamples == 0 ? config.rightSamples() : 0);
    std::int64_t end = consumedSamples + step;
    bool final = false;
    if (end > totalSamples) {
        if (!isFinal)
            return std::nullopt;
        if (consumedSamples > totalSamples || (consumedSamples == totalSamples && totalSamples == 0))
            return std::nullopt;
        final = true;
        end = totalSamples;
    } else {
        final = isFinal && end == totalSamples;
    }
    if (final)
        finalFlushEmitted = true;
    const std::int64_t frame = config.frameSamples;
    const std::int64_t earliest = std::max<std::int64_t>(0, end - config.windowSamples());
    const std::int64_t start = (earliest + frame - 1) / frame * frame;
    consumedSamples = end;
    return WindowPlan{start, end, start / frame, final ? 0 : config.rightFrames};
}

} // namespace corvenna
