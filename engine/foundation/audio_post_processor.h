#pragma once

#include <span>

namespace corvenna {

// Clean-up filters for synthesised speech, each one pass in place over the samples, in 32-bit floats.
// Arrays too short for a filter are left unchanged.
struct AudioPostProcessor {
    // An 80 Hz high-pass against rumble; then, when deEssAmount is negative, a 6000 Hz high shelf of
    // deEssAmount dB against sibilance; then, with smoothing, a 10000 Hz one-pole low-pass.
    static void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount,
                                       bool smoothing);

    // A biquad high shelf (audio-EQ-cookbook form, Q from 1/1.414) of reductionDb at cutoffHz.
    static void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);

    // A one-pole RC high-pass at cutoffHz.
    static void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);

    // A one-pole RC low-pass at cutoffHz.
    static void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);
};

} // namespace corvenna
