#pragma once

#include "engine/models/model_names.h"

#include <optional>

namespace corvenna {

// The streaming Sortformer diarizer's settings. Lengths are in encoder (model) frames of subsamplingFactor
// mel frames each; the static members are fixed by the models.
struct SortformerConfig {
    using Variant = ModelNames::Sortformer::Variant;
    using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

    static constexpr int numSpeakers = 4;
    static constexpr int preEncoderDims = 512;
    static constexpr int subsamplingFactor = 8;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;
    static constexpr int melFeatures = 128;
    static constexpr int maxIndex = 99999; // "no frame" in the speaker-cache selection

    // The model the configuration was made for; none for a hand-made configuration.
    std::optional<Variant> modelVariant;
    ModelPrecision precision = ModelPrecision::fp16;
    int chunkLen = 6;                // frames of new audio per chunk (the core)
    int chunkLeftContext = 1;        // frames of past audio in front of the core
    int chunkRightContext = 7;       // frames of look-ahead after the core
    int fifoLen = 40;                // FIFO capacity
    int spkcacheLen = 188;           // speaker-cache capacity
    int spkcacheUpdatePeriod = 31;   // frames moved from the FIFO to the cache at a time (at least)
    int spkcacheSilFramesPerSpk = 3; // silence frames at the end of each speaker's block of the cache
    bool debugMode = false;          // whole-recording processing prints a summary line
    float silenceThreshold = 0.2f;   // a frame whose probabilities sum below this is silence
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;

    SortformerConfig() = default;
    // Normalises chunkLen to at least 1, spkcacheLen to at least 4 × (spkcacheSilFramesPerSpk + 1), and the
    // update period to max(chunkLen, min(fifoLen + chunkLen, period)); the rest is stored as given.
    SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, int chunkLen,
                     int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                     int spkcacheUpdatePeriod, float silenceThreshold, int spkcacheSilFramesPerSpk,
                     float predScoreThreshold, float scoresBoostLatest, float strongBoostRate,
                     float weakBoostRate, float minPosScoresRate, bool debugMode);

    // subsamplingFactor × melStride ÷ sampleRate in 32-bit floats: 0.08 s (just below).
    static float frameDurationSeconds();
    // Mel frames of a full input chunk, contexts included; of the core alone.
    int chunkMelFrames() const {
        return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
    }
    int coreFrames() const { return chunkLen * subsamplingFactor; }
    // Throws SortformerError configurationError naming the first field outside its range: the contexts, FIFO
    // length and silence frames at least 0, the chunk length and update period at least 1, the speaker cache
    // at least 4 × (silence frames + 1), the thresholds and rates finite.
    void validate() const;
    // Same input shapes: chunk mel frames, FIFO and speaker-cache lengths.
    bool isCompatible(const SortformerConfig& other) const;

    // The presets, one per model variant (defaults() is fastV2_1's), each made once.
    static const SortformerConfig& defaults();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    friend bool operator==(const SortformerConfig&, const SortformerConfig&) = default;
};

} // namespace corvenna
