#pragma once

#include "engine/asr/batch/encoder_frame_view.h"
#include "platform/neural/feature_provider.h"
#include "platform/neural/model.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvenna {

// One decision of the joint model.
struct TdtJointDecision {
    std::int64_t token = 0;
    float probability = 0;
    std::int64_t durationBin = 0; // an index into the decoder's duration bins
    std::optional<std::vector<std::int64_t>> topKIds;
    std::optional<std::vector<float>> topKLogits; // as many as topKIds
};

// The per-step plumbing of the TDT decoder: one joint step over long-lived inputs with preallocated outputs,
// and the decoder's projection copied into the joint's reusable input. One value serves one decode call at a
// time.
class TdtModelInference {
public:
    // Used for every joint prediction; its output backings always name the current step's tensors.
    platform::neural::PredictionOptions predictionOptions;

    // Copies frame `timeIndex` into the encoder step (at encoderDest, every encoderDestStride floats), runs
    // the joint model on the provider with the three backings ([1, 1, 1]: Int32 "token_id", Float32
    // "token_prob", Int32 "duration") and reads its decision; with needsTopK also "top_k_ids" and
    // "top_k_logits", which must come as a pair of equal length. Throws ASRError processingFailed for missing
    // or malformed outputs, the frame view's errors and the model's own errors.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                      const platform::neural::MultiArray& preparedDecoderStep,
                                      const platform::neural::Model& model,
                                      const platform::neural::MultiArray& encoderStep, float* encoderDest,
                                      std::int64_t encoderDestStride,
                                      const platform::neural::FeatureProvider& inputProvider,
                                      const platform::neural::MultiArrayPtr& tokenIdBacking,
                                      const platform::neural::MultiArrayPtr& tokenProbBacking,
                                      const platform::neural::MultiArrayPtr& durationBacking, bool needsTopK);

    // Checks the decoder's projection ([1, 640, 1] or [1, 1, 640], Float32) and copies its 640 values into
    // the destination ([1, 640, 1] Float32, any strides), or into a new zero-filled aligned one when none is
    // given; returns the destination. Throws ASRError processingFailed with the reason.
    static platform::neural::MultiArrayPtr
    normalizeDecoderProjection(const platform::neural::MultiArray& projection,
                               platform::neural::MultiArrayPtr destination = nullptr);

private:
    static std::optional<std::vector<std::int64_t>>
    extractInt32Array(const platform::neural::FeatureProvider& from, std::string_view key);
    static std::optional<std::vector<float>>
    extractFloat32Array(const platform::neural::FeatureProvider& from, std::string_view key);
};

// Sets the options' output backings to exactly these, leaving the map untouched (and allocating nothing) when
// it already holds them.
void setOutputBackings(
    platform::neural::PredictionOptions& options,
    std::initializer_list<std::pair<std::string_view, platform::neural::MultiArrayPtr>> backings);

} // namespace corvenna
