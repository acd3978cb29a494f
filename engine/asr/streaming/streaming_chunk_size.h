#pragma once

#include <cstdint>
#include <string_view>

namespace corvenna {

// The window configurations of the end-of-utterance recogniser, one exported model set each. Samples at
// 16 kHz.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkSizeInfo {
    std::int64_t chunkSamples;   // one encoder window
    std::int64_t shiftSamples;   // the advance from one window to the next
    std::int64_t melFrames;      // log-mel frames of one window (centre padding)
    std::int64_t validOutputLen; // encoder frames of a window that are decoded
    std::int64_t preCacheSize;   // mel frames of the encoder's pre-encode cache
    std::int64_t durationMs;     // the window's duration (630 for ms320: the case names the advance)
    std::string_view modelSubdirectory;
};

StreamingChunkSizeInfo info(StreamingChunkSize size);
// The duration of one decoded encoder frame in ms, rounded: 40 for ms160, 80 for the others.
std::int64_t frameDurationMs(StreamingChunkSize size);

} // namespace corvenna
