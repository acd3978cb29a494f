#include "engine/asr/streaming/streaming_chunk_size.h"

#include <cmath>

namespace corvenna {

StreamingChunkSizeInfo info(StreamingChunkSize size) {
    switch (size) {
    case StreamingChunkSize::ms160:
        return {2560, 1280, 17, 2, 16, 160, "160ms"};
    case StreamingChunkSize::ms320:
        return {10080, 5120, 64, 4, 9, 630, "320ms"};
    case StreamingChunkSize::ms1280:
        break;
    }
    return {20480, 20480, 129, 16, 16, 1280, "1280ms"};
}

std::int64_t frameDurationMs(StreamingChunkSize size) {
    const auto sizeInfo = info(size);
    const float ms = static_cast<float>(sizeInfo.shiftSamples) * 1000.0f /
                     (static_cast<float>(sizeInfo.validOutputLen) * 16000.0f);
    return static_cast<std::int64_t>(std::round(ms));
}

} // namespace corvenna
