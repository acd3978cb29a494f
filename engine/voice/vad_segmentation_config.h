#pragma once

#include <cstdint>
#include <optional>

namespace corvenna {

// How block probabilities of the Silero detector become speech segments (batch) and speech events
// (streaming). Durations are seconds; every duration becomes samples at 16 kHz, truncated toward zero.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;       // shortest range kept
    double minSilenceDuration = 0.75;      // silence that ends a range
    double maxSpeechDuration = 14.0;       // longest range before a split; infinity never splits
    double speechPadding = 0.1;            // added before and after each range
    float silenceThresholdForSplit = 0.3f; // a pause this quiet (lowest probability) is preferred for a split
    std::optional<float> negativeThreshold; // below it a block is silent; none derives it from the speech one
    float negativeThresholdOffset = 0.15f;  // speech threshold − silence threshold when derived
    double minSilenceAtMaxSpeech = 0.098;   // a pause must be longer than this to be a split candidate
    // Without a quiet enough candidate: split at the longest candidate (true) or at the latest one (false).
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    static VadSegmentationConfig defaults() { return {}; }

    // Throws std::invalid_argument naming the first field out of its range: silenceThresholdForSplit and
    // negativeThreshold within 0...1; minSpeechDuration, minSilenceDuration, speechPadding,
    // negativeThresholdOffset and minSilenceAtMaxSpeech at least 0; maxSpeechDuration above 0. NaN is out of
    // every range, and each duration in samples must be a finite 64-bit count (infinity is allowed for
    // maxSpeechDuration alone).
    void validate() const;

    // negativeThreshold when set; otherwise baseThreshold − negativeThresholdOffset, or 0.01 when that is
    // 0.01 or less.
    float effectiveNegativeThreshold(float baseThreshold) const;

    // A block at or above this is speech: defaultThreshold, or negativeThreshold + negativeThresholdOffset
    // (at most 1) when negativeThreshold is set.
    float speechThreshold(float defaultThreshold) const;
    // A block below this is silent.
    float silenceThreshold(float defaultThreshold) const;

    // Durations in samples: minimum speech (default 2400), speech pad (1600), minimum silence (12000) and the
    // minimum pause at the maximum length (1568).
    std::int64_t minSpeechSamples() const;
    std::int64_t speechPadSamples() const;
    std::int64_t minSilenceSamples() const;
    std::int64_t minSilenceAtMaxSpeechSamples() const;
    // maxSpeechDuration in samples less one block (4096) and twice the pad, at least 0 (default 216704); the
    // largest 64-bit integer when maxSpeechDuration is infinite.
    std::int64_t maxSpeechSamples() const;

    friend bool operator==(const VadSegmentationConfig&, const VadSegmentationConfig&) = default;
};

} // namespace corvenna
