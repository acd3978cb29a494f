#pragma once

#include "engine/asr/multilingual/nemotron_vocabulary_bias.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace corvenna {

// The per-step models of the multilingual recogniser's transducer, in their degrees of fusion; any subset
// may be loaded. B3 (`decoderJointNoEncProj`) takes the projected frame "encoder_proj", B2
// (`decoderJointArgmax`) picks the token itself ("token_id"), B1 (`decoderJoint`) gives "logits", and the
// bare pair runs the prediction network and the joint one after the other.
struct MultilingualDecoderModels {
    std::shared_ptr<platform::neural::Model> decoderJointNoEncProj;
    std::shared_ptr<platform::neural::Model> decoderJointArgmax;
    std::shared_ptr<platform::neural::Model> decoderJoint;
    std::shared_ptr<platform::neural::Model> decoder;
    std::shared_ptr<platform::neural::Model> joint;
    // "joint_noencproj_batched": K projected frames against one prediction-network output.
    std::shared_ptr<platform::neural::Model> jointNoEncProjBatched;
};

// The last emitted token and the prediction network's state after it; they change together, only when a
// token is emitted.
struct MultilingualDecoderState {
    std::int32_t token = 0;
    platform::neural::MultiArrayPtr h;
    platform::neural::MultiArrayPtr c;
};

// Output arrays made once (by MultilingualModelBundles::makePredictionOptions) for the per-step models of one
// stream: each call writes its outputs of fixed shape into them instead of new arrays. The state outputs are
// never among them, as they become the stream's state.
struct MultilingualStepPredictionOptions {
    platform::neural::PredictionOptions decoder;
    platform::neural::PredictionOptions joint;
    platform::neural::PredictionOptions decoderJoint;
    platform::neural::PredictionOptions decoderJointArgmax;
    platform::neural::PredictionOptions decoderJointNoEncProj;
    platform::neural::PredictionOptions jointNoEncProjBatched;

    static MultilingualStepPredictionOptions of(const MultilingualDecoderModels& models);
};

// What acts on the choice of tokens, besides the logits.
struct MultilingualDecodeOptions {
    // Custom-vocabulary bias over every step's logits (and every row of the batched joint). With a bias,
    // the argmax model is passed over when a logits path (B1 or the bare pair) is loaded.
    NemotronVocabularyBias* bias = nullptr;
    // New "token" and "token_length" arrays for every step instead of one reused pair
    // (CORVENNA_DISABLE_TOKEN_PREALLOC).
    bool freshTokenArrays = false;
    // Output arrays of the stream's per-step models; none: new arrays for every call.
    const MultilingualStepPredictionOptions* predictionOptions = nullptr;
};

// Greedy decoding of one chunk's encoder frames, at most `maxTokensPerFrame` tokens a frame. The path is
// chosen for every step: B3+B1 when loaded and the chunk has a projected output, then B2, then B1, then the
// bare pair.
class MultilingualGreedyDecoder {
public:
    static constexpr int maxTokensPerFrame = 10;
    static constexpr std::int64_t projectedWidth = 640;

    static constexpr int maxDrainTokens = 9;
    static constexpr std::int64_t defaultBatchFrames = 8;

    // Windows of the speculative decoding: all of them, those found blank, those with a token.
    struct SpeculativeCounts {
        std::int64_t windowsTotal = 0;
        std::int64_t windowsAllBlank = 0;
        std::int64_t windowsHitNonBlank = 0;
    };
    struct ChunkResult {
        MultilingualDecoderState state;
        std::vector<std::int64_t> newTokens;
        SpeculativeCounts speculative;
    };
    // Called at every emission with the token and its frame within the chunk, before the next step.
    using EmitCallback = std::function<void(std::int64_t token, std::int64_t frameInChunk)>;

    using Options = MultilingualDecodeOptions;

    // Decodes frames 0..T-1 of `encoded` [1, D, T] (and of `encoderProj` [1, T, 640] when given) from
    // `start`, which is left untouched: the caller commits the returned state. Throws ASRError
    // processingFailed for a missing output, for no usable path ("No decode path: ...", at the first step),
    // and for shapes the loop cannot use; model errors pass unchanged; platform::CancellationError when stop
    // is requested (checked before every step). Emissions made before a failure have been reported.
    static ChunkResult decode(const MultilingualDecoderModels& models,
                              const platform::neural::MultiArray& encoded,
                              const platform::neural::MultiArray* encoderProj,
                              const MultilingualDecoderState& start, std::int32_t blankIdx,
                              const EmitCallback& onEmit, std::stop_token stop = {},
                              const Options& options = {});

    // The same decoding, window by window: one prediction-network step and one batched joint call over K
    // frames (K from the batched model's "encoder_proj" input, else 8) find the first frame whose token is
    // not blank; the frames before it keep the state, that token is emitted, its frame is drained through the
    // per-step models (at most 9 more tokens) and the next window starts after it. A window without a token
    // is passed over whole. Needs `decoder`, `jointNoEncProjBatched` and `encoderProj`; throws as `decode`,
    // and "Speculative decoder failed", "Speculative joint_noencproj_batched failed", "Drain decoder failed",
    // "Drain joint failed" for missing outputs.
    static ChunkResult decodeSpeculative(const MultilingualDecoderModels& models,
                                         const platform::neural::MultiArray& encoded,
                                         const platform::neural::MultiArray& encoderProj,
                                         const MultilingualDecoderState& start, std::int32_t blankIdx,
                                         const EmitCallback& onEmit, std::stop_token stop = {},
                                         const Options& options = {});

    // The batched joint's token of one row of logits [1, K, 1, V] (any strides, Float16 read as Float32): the
    // first largest value; a row with nothing above the lowest finite float keeps the blank.
    static std::int32_t selectRowToken(const platform::neural::MultiArray& logits, std::int64_t row,
                                       std::int32_t blankIdx);

    // The index of the largest logit, the first on a tie, over the whole array read as one vector (a NaN
    // never wins); contiguous Float32 logits are read in place with a vectorised scan. With a bias, its
    // candidates then compete with their bonus (see NemotronVocabularyBias::choose). Throws ASRError
    // processingFailed for empty logits.
    static std::int32_t selectToken(const platform::neural::MultiArray& logits,
                                    NemotronVocabularyBias* bias = nullptr, std::int32_t blankIdx = 0);
};

} // namespace corvenna
