#pragma once

#include <cstdint>
#include <optional>

namespace corvenna {

// How a segment's activity is computed from the predictions of its speech frames.
enum class DiarizerActivityType {
    sigmoids, // the probability itself
    logits,   // ln(p / (1 − p)), p first limited to 1e-6 … 0.999999
};

// The activity of one prediction p, in 32-bit floats.
float evaluationFunction(DiarizerActivityType type, float p);

// Seconds to a frame count: the nearest integer to seconds ÷ frameDurationSeconds, halves away from zero.
// Throws std::invalid_argument when the quotient is not finite or not a 64-bit integer.
std::int64_t framesForSeconds(float seconds, float frameDurationSeconds);

// How a diarization timeline turns frame-by-slot probabilities into speaker segments. Plain values; the
// timeline refuses a negative slot count or stored-frame limit.
struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;       // slots per frame: the column count of every prediction buffer
    float frameDurationSeconds = 0.08f; // seconds per frame
    float onsetThreshold = 0.5f;        // a silent slot starts at a prediction above this
    float offsetThreshold = 0.5f;       // a speaking slot stops at the first prediction below this
    std::int64_t onsetPadFrames = 0;    // added in front of every speech run
    std::int64_t offsetPadFrames = 0;   // added after every speech run
    std::int64_t minFramesOn = 0;       // shorter runs (before the pads) are dropped
    std::int64_t minFramesOff = 0;      // gaps of at most this many frames between padded runs are bridged
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    // None keeps every finalized prediction; a value keeps only the newest that many frames.
    std::optional<std::int64_t> maxStoredFrames;
    // Emitted segments are also kept by the slot's speaker (created on first use).
    bool storeSegments = true;

    // The four frame counts in seconds: frames × frameDurationSeconds to read; writing stores the nearest
    // whole number of frames (see framesForSeconds).
    float onsetPadSeconds() const { return static_cast<float>(onsetPadFrames) * frameDurationSeconds; }
    float offsetPadSeconds() const { return static_cast<float>(offsetPadFrames) * frameDurationSeconds; }
    float minDurationOn() const { return static_cast<float>(minFramesOn) * frameDurationSeconds; }
    float minDurationOff() const { return static_cast<float>(minFramesOff) * frameDurationSeconds; }
    void setOnsetPadSeconds(float seconds) {
        onsetPadFrames = framesForSeconds(seconds, frameDurationSeconds);
    }
    void setOffsetPadSeconds(float seconds) {
        offsetPadFrames = framesForSeconds(seconds, frameDurationSeconds);
    }
    void setMinDurationOn(float seconds) { minFramesOn = framesForSeconds(seconds, frameDurationSeconds); }
    void setMinDurationOff(float seconds) { minFramesOff = framesForSeconds(seconds, frameDurationSeconds); }

    // The same settings with the four frame counts given in seconds (converted against the final frame
    // duration); absent slot count and frame duration give 1 and 0.08.
    static DiarizerTimelineConfig
    withSeconds(std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                float onsetThreshold, float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                float minDurationOn, float minDurationOff, DiarizerActivityType activityType,
                std::optional<std::int64_t> maxStoredFrames, bool storeSegments);

    // Thresholds 0.5, no pads, no minimum lengths, every frame kept, sigmoid activity, segments stored.
    static DiarizerTimelineConfig defaults(std::int64_t numSpeakers, float frameDurationSeconds);
    // defaults(4, 0.08): the Sortformer models' geometry.
    static const DiarizerTimelineConfig& sortformerDefault();

    friend bool operator==(const DiarizerTimelineConfig&, const DiarizerTimelineConfig&) = default;
};

} // namespace corvenna
