#pragma once

#include "engine/diarization/end_to_end/sortformer_streaming_state.h"
#include "engine/foundation/app_logger.h"
#include "engine/models/sortformer_config.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// The streaming memory manager of the Sortformer diarizer. After each model run over speaker cache ‖ FIFO ‖
// chunk it cuts out the confirmed (core) and tentative (right context) predictions, moves the core into the
// FIFO, spills the oldest FIFO frames into the speaker cache, keeps the mean embedding of silent frames and
// compresses an overfull cache back to its capacity: per speaker the frames that best represent it, plus
// silence frames. Holds no session state of its own.
class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    // chunk: the model's embeddings of the chunk frames (left context, core, right context); preds: its
    // predictions for every input frame (cache, FIFO, chunk). Throws SortformerError insufficientPredsLength
    // or insufficientChunkLength when the output is too short, with the state left as the messages say.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    // 1 ÷ (1 + e^(−x)) for every value.
    static std::vector<float> applySigmoid(std::span<const float> values);

    // The per-frame, per-speaker cache scores: ln(max(p, t)) − a(p) + ln 2 + Σ_s' a(p(f, s')) with
    // a(p) = ln(1 − clip(p, 0, 1 − t)) and t = predScoreThreshold.
    std::vector<float> logPredScores(std::span<const float> predictions) const;

    // Compresses a cache of more than spkcacheLen frames to exactly spkcacheLen; nothing without predictions.
    void compressSpeakerCache(SortformerStreamingState& state) const;

private:
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                              std::span<const float> predictions) const;

    AppLogger logger_;
    SortformerConfig config_;
};

} // namespace corvenna
