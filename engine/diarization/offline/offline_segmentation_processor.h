#pragma once

#include "engine/diarization/offline/offline_diarizer_config.h"
#include "engine/diarization/offline/segmentation_output.h"
#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_sample_source.h"
#include "platform/neural/model.h"

#include <array>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace corvenna {

// Slides the segmentation window over a recording, runs the powerset segmentation model on batches of up to
// 32 windows ("audio" [n, 1, W] in, "segments" [n, F, C] out) and decodes every frame into the activity of up
// to three local speakers. A fresh processor per run; its buffer pool survives between runs.
class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    OfflineSegmentationProcessor();

    // Chunks go to the handler one at a time, in order, right after their model call is decoded, until it
    // answers stop; the output holds every chunk. Throws OfflineDiarizationError noSpeechDetected for an
    // empty source, processingFailed for a sample that is not finite (before its window reaches the model)
    // and for an output the decoder cannot read, platform::CancellationError once `stop` is requested (after
    // the warm-up, before every model call and after the chunks of every call); the model's errors pass
    // through.
    SegmentationOutput process(const AudioSampleSource& audioSource,
                               const platform::neural::Model& segmentationModel,
                               const OfflineDiarizerConfig& config,
                               const ChunkHandler& chunkHandler = nullptr, std::stop_token stop = {}) const;

    // Local speakers of each class: none, 0, 1, 2, 0+1, 0+2, 1+2, 0+1+2.
    static const std::array<std::vector<int>, 8>& powerset();

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

} // namespace corvenna
