#pragma once

#include <cstdint>
#include <string>

namespace corvenna {

// The frame geometry and decoder shape of one unified-model configuration. A streaming window holds
// leftFrames of past context, chunkFrames that one step decodes and rightFrames of look-ahead, each frame
// frameSamples input samples long.
struct UnifiedConfig {
    std::int64_t leftFrames = 70;
    std::int64_t chunkFrames = 13;
    std::int64_t rightFrames = 13;
    std::int64_t sampleRate = 16000;
    std::int64_t frameSamples = 1280;
    std::int64_t melFeatures = 128;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    std::int64_t blankIdx = 1024;
    std::int64_t maxSymbolsPerFrame = 10;

    // The unified model with the given chunk and look-ahead; the other fields as above.
    static UnifiedConfig parakeet(std::int64_t chunkFrames, std::int64_t rightFrames);

    // The derived values throw std::overflow_error when the arithmetic overflows and std::domain_error for a
    // zero sample rate.
    std::int64_t chunkSamples() const;
    std::int64_t rightSamples() const;
    std::int64_t windowSamples() const;
    std::int64_t latencyMs() const;
    // "left_chunk_right", for example "70_13_13": names the streaming encoder file.
    std::string contextSuffix() const;

    bool operator==(const UnifiedConfig&) const = default;
};

} // namespace corvenna
