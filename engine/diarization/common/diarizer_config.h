#pragma once

#include <cstdint>

namespace corvenna {

// The chunked streaming diarizer's settings. Plain values, not validated here.
struct DiarizerConfig {
    // Speaker-matching distance; the speaker database matches at 1.2 × and updates at 0.8 × this value.
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;          // seconds
    float minEmbeddingUpdateDuration = 2.0f; // seconds
    float minSilenceGap = 0.5f;              // seconds
    std::int64_t numClusters = -1;
    float minActiveFramesCount = 10.0f; // segmentation frames a local speaker needs to be embedded
    bool debugMode = false;
    float chunkDuration = 10.0f; // seconds, taken to the nearest whole second
    float chunkOverlap = 0.0f;   // seconds, taken to the nearest whole second

    static DiarizerConfig defaults() { return {}; }

    friend bool operator==(const DiarizerConfig&, const DiarizerConfig&) = default;
};

} // namespace corvenna
