#pragma once

#include "engine/diarization/end_to_end/nemotron3_config.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// The Nemotron-3 memory between chunks: the speaker cache and the FIFO, each a fixed-size array of embedding
// rows (valid rows first, zeros behind) with its predictions.
struct Nemotron3StreamingState {
    std::vector<float> spkcache;      // spkcacheLen × preEncoderDims
    std::int64_t spkcacheLength = 0;  // valid rows
    std::vector<float> spkcachePreds; // spkcacheLen × numSpeakers
    bool spkcacheCompressed = false;  // compressed at least once
    std::vector<float> fifo;          // fifoLen × preEncoderDims
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds; // fifoLen × numSpeakers

    explicit Nemotron3StreamingState(const Nemotron3Config& config);
};

// After every model run: cuts the chunk's confirmed 10-ms probabilities out of the output, moves the core
// into the FIFO, spills the oldest FIFO frames into the speaker cache, and compresses an overfull cache back
// to its capacity (per speaker the frames that best represent it, plus one learned silence embedding per
// speaker).
class Nemotron3StateUpdater {
public:
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // Nemotron3Error inferenceFailed when the model output is shorter than the packed positions it is cut at
    // (the state is then unchanged).
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                std::int64_t chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, std::int64_t lc,
                                std::int64_t rc) const;

    // a − b + Σ b + ln 2 per frame and speaker, with a = ln(max(p, t)), b = ln(max(1 − p, t)).
    std::vector<float> logPredScores(std::span<const float> predictions) const;

private:
    // The compressed cache: spkcacheLen rows of embeddings and predictions.
    void compress(std::span<const float> embeddings, std::span<const float> predictions, std::int64_t frames,
                  Nemotron3StreamingState& state) const;

    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

} // namespace corvenna
