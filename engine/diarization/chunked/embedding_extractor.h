#pragma once

#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvenna {

// One 256-value speaker embedding per frame mask, from the WeSpeaker model ("waveform" [3, 160000] and
// "mask" [3, frames] → "embedding" [3, 256]; only row 0 carries data). Audio shorter than the waveform is
// tiled until it fills it, and each mask is tiled with it.
class EmbeddingExtractor {
public:
    static constexpr std::int64_t waveformLength = 160000;
    static constexpr std::size_t embeddingLength = 256;

    explicit EmbeddingExtractor(std::shared_ptr<platform::neural::Model> embeddingModel);

    // One embedding per mask, in order; a mask whose sum is below minActivityThreshold gives 256 zeros
    // without a model run, and so does an output without "embedding". Every mask must be as long as the
    // first. Throws DiarizerError processingFailed when the embedding rows hold fewer than 256 values or a
    // mask has another length; model errors pass through.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold) const;

private:
    void fillWaveformBuffer(std::span<const float> audio, platform::neural::MultiArray& buffer) const;
    std::vector<float> extractEmbeddingOptimized(platform::neural::MultiArray& output,
                                                 std::int64_t speakerIndex) const;

    std::shared_ptr<platform::neural::Model> wespeakerModel_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

} // namespace corvenna
