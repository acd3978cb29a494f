#pragma once

#include "engine/models/model_names.h"

namespace corvenna {

// The fixed geometry of the whole-file Sortformer model: windows of 384 output frames (3072 mel frames,
// 30.72 s), four speaker columns, neighbouring windows sharing overlapOutputFrames frames.
struct OfflineSortformerConfig {
    static constexpr int windowOutputFrames = 384;
    static constexpr int subsamplingFactor = 8;
    static constexpr int numSpeakers = 4;
    static constexpr int melFeatures = 128;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;

    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int overlapOutputFrames = 100;

    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precisionValue,
                            int overlapOutputFramesValue)
        : precision(precisionValue), overlapOutputFrames(overlapOutputFramesValue) {}

    // fp16, 100 frames of overlap.
    static OfflineSortformerConfig offlineV2_1() {
        return {ModelNames::Sortformer::ModelPrecision::fp16, 100};
    }

    // subsamplingFactor × melStride ÷ sampleRate in 32-bit floats (0.08 s).
    static float frameDurationSeconds() {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) /
               static_cast<float>(sampleRate);
    }
    static constexpr int windowMelFrames() { return windowOutputFrames * subsamplingFactor; }

    friend bool operator==(const OfflineSortformerConfig&, const OfflineSortformerConfig&) = default;
};

} // namespace corvenna
