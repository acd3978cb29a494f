#pragma once

#include "engine/models/sortformer_config.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvenna {

// The memory of one streaming Sortformer session: the speaker cache of selected older encoder frames, the
// FIFO of recent ones (oldest first) and the running mean embedding of silent frames. Embedding buffers hold
// preEncoderDims values per frame, prediction buffers numSpeakers, both frame-major.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds; // present once the cache was compressed
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding; // preEncoderDims values
    std::int64_t silenceFrameCount = 0;

    // Empty memories with room for a full cache plus one update period and a full FIFO plus one chunk.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Releases the memory (the silence mean becomes empty). A cleaned state is not used for updates again.
    void cleanup();
};

// The confirmed (chunk core) and tentative (right context) predictions of one streaming update.
struct StreamingUpdateResult {
    StreamingUpdateResult(std::vector<float> confirmedValue, std::vector<float> tentativeValue,
                          std::int64_t numSpeakersValue)
        : confirmed(std::move(confirmedValue)), tentative(std::move(tentativeValue)),
          numSpeakers(numSpeakersValue) {}

    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers;

    std::int64_t confirmedFrameCount() const {
        return static_cast<std::int64_t>(confirmed.size()) / numSpeakers;
    }
    std::int64_t tentativeFrameCount() const {
        return static_cast<std::int64_t>(tentative.size()) / numSpeakers;
    }
};

} // namespace corvenna
