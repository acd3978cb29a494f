#include "engine/foundation/audio_post_processor.h"

#include <cmath>

namespace corvenna {
namespace {

// The 2π these filters have always been designed with.
constexpr float kTwoPi = 6.283185f;

// The high shelf at angular frequency omega (radians per sample), run in transposed direct form II.
void highShelf(std::span<float> samples, float omega, float reductionDb) {
    if (samples.size() < 3)
        return;
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float cosine = std::cos(omega);
    const float alpha = std::sin(omega) / 1.414f;
    const float k = 2.0f * std::sqrt(a) * alpha;

    const float b0 = a * ((a + 1) + (a - 1) * cosine + k);
    const float b1 = -2 * a * ((a - 1) + (a + 1) * cosine);
    const float b2 = a * ((a + 1) + (a - 1) * cosine - k);
    const float a0 = (a + 1) - (a - 1) * cosine + k;
    const float a1 = 2 * ((a - 1) - (a + 1) * cosine);
    const float a2 = (a + 1) - (a - 1) * cosine - k;

    const float nb0 = b0 / a0;
    const float nb1 = b1 / a0;
    const float nb2 = b2 / a0;
    const float na1 = a1 / a0;
    const float na2 = a2 / a0;
    float s1 = 0;
    float s2 = 0;
    for (float& sample : samples) {
        const float x = sample;
        const float y = nb0 * x + s1;
        s1 = s2 + nb1 * x - na1 * y;
        s2 = nb2 * x - na2 * y;
        sample = y;
    }
}

} // namespace

void AudioPostProcessor::applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    // Zero, positive and NaN amounts leave the sibilance alone.
    if (deEssAmount < 0 && samples.size() >= 3)
        highShelf(samples, 37699.11f / sampleRate, deEssAmount); // 6000 Hz × 6.283185
    if (smoothing)
        smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void AudioPostProcessor::deEss(std::span<float> samples, float sampleRate, float cutoffHz,
                               float reductionDb) {
    highShelf(samples, kTwoPi * cutoffHz / sampleRate, reductionDb);
}

void AudioPostProcessor::removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2)
        return;
    const float rc = 1.0f / (cutoffHz * kTwoPi);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (rc + dt);
    // The first sample stays; the recursion starts from an output of 0 and an input of the first sample.
    float previousOutput = 0;
    float previousInput = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = alpha * (previousOutput + x - previousInput);
        previousInput = x;
        previousOutput = y;
        samples[i] = y;
    }
}

void AudioPostProcessor::smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2)
        return;
    const float dt = 1.0f / sampleRate;
    const float rc = 1.0f / (cutoffHz * kTwoPi);
    const float alpha = dt / (dt + rc);
    for (std::size_t i = 1; i < samples.size(); ++i)
        samples[i] = (1 - alpha) * samples[i - 1] + alpha * samples[i];
}

} // namespace corvenna
