#pragma once

#include "engine/asr/multilingual/multilingual_chunk_loop.h"
#include "engine/asr/multilingual/multilingual_greedy_decoder.h"
#include "engine/foundation/app_logger.h"

#include <cstdint>

namespace corvenna {

// Runs each loaded model of a freshly loaded multilingual set once on neutral inputs of the shapes the chunk
// work uses, so that the runtime has prepared them before the first chunk: the encoder on a zero mel chunk,
// the first decode path of the argmax model, the fused model and the bare pair on the blank token and a zero
// frame, and the batched joint on zero frames. Nothing is kept: outputs are dropped, failures are swallowed,
// and the stream's caches and decoder state are only read.
struct MultilingualModelWarmup {
    struct Inputs {
        std::int64_t melFeatures = 128;
        std::int64_t totalMelFrames = 121;
        std::int64_t encoderDim = 1024;
        std::int32_t blankIdx = 1024;
        std::int32_t promptId = 0;
        std::int64_t batchFrames = MultilingualGreedyDecoder::defaultBatchFrames;
        MultilingualChunkLoop::Caches caches;
        MultilingualDecoderState decoderState;
        // The stream's output arrays of the batched joint, which its warm-up call writes into; none: new
        // ones.
        const platform::neural::PredictionOptions* batchedJointOptions = nullptr;
    };

    // Logs "Model warm-up complete" at the end and returns true; returns false at once when the encoder, a
    // cache or a decoder state is missing.
    static bool run(const MultilingualChunkLoop::Models& models, const Inputs& inputs,
                    const AppLogger& logger);
};

} // namespace corvenna
