#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace corvenna {

// A ready key/value cache of a shipped voice: per transformer layer, S positions of keys then S of values
// (1,024 values each, position-major) and the layer's position counter.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache; // [2, 1, S, 16, 64]
        std::int64_t offset = 0;
        friend bool operator==(const LayerCache&, const LayerCache&) = default;
    };
    std::vector<LayerCache> layers;
    int cacheSeqLen = 0; // S
    friend bool operator==(const PocketTtsVoiceCacheSnapshot&, const PocketTtsVoiceCacheSnapshot&) = default;
};

// A voice: a prompt of conditioning frames (1,024 values each, frame after frame), or a cache snapshot that
// stands in for it.
struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;
    int promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
    friend bool operator==(const PocketTtsVoiceData&, const PocketTtsVoiceData&) = default;
};

} // namespace corvenna
