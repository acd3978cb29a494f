#pragma once

#include "engine/asr/streaming/unified_config.h"

#include <cstdint>
#include <optional>

namespace corvenna {

// Cuts the next streaming window out of a growing sample stream. Every position counts from the start of the
// stream (global), not from the start of a recogniser's buffer.
struct UnifiedStreamingWindower {
    struct WindowPlan {
        std::int64_t startSample = 0;        // a multiple of frameSamples
        std::int64_t endSample = 0;          // one past the window's last sample
        std::int64_t startFrame = 0;         // startSample / frameSamples
        std::int64_t rightContextFrames = 0; // look-ahead frames at the end not to decode yet; 0 when final
        bool operator==(const WindowPlan&) const = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0; // where the last planned window ended
    std::int64_t decodedFrames = 0;   // frames handed to the decoder so far; the recogniser advances it
    bool finalFlushEmitted = false;

    // The first window holds chunk and look-ahead, every later one ends a chunk further and reaches back at
    // most one window length; at the end of the stream one final window reaches the last sample. None while
    // more audio is needed, and always none after the final window.
    std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

} // namespace corvenna
