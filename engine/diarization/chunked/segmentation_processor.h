#pragma once

#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvenna {

// Runs the powerset speaker-segmentation model on one audio chunk and decodes its class scores into the
// activity (0 or 1) of up to three local speakers per frame. Classes: 0 none, 1–3 speakers 0–2 alone, 4 = 0
// and 1, 5 = 0 and 2, 6 = 1 and 2; the first highest score wins.
class SegmentationProcessor {
public:
    // [batch][frame][local speaker]
    using Segments = std::vector<std::vector<std::vector<float>>>;
    struct Result {
        Segments segments;
        platform::neural::DictionaryFeatureProvider featureProvider;
    };

    SegmentationProcessor();

    // The slice's first chunkSize samples (zero-padded when shorter) as "audio" [1, 1, chunkSize]. Throws
    // DiarizerError processingFailed without a "segments" multi-array, or for one that is not [batch, frames,
    // classes] with 1 to 7 classes; model errors pass through.
    Result getSegments(std::span<const float> audioChunk, const platform::neural::Model& segmentationModel,
                       std::int64_t chunkSize) const;

    // The decoders of class scores ([batch][frame][class]); both give the same answer.
    Segments powersetConversionOptimized(const std::vector<std::vector<std::vector<float>>>& scores) const;
    static Segments powersetConversionFallback(const std::vector<std::vector<std::vector<float>>>& scores);

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

} // namespace corvenna
