#pragma once

#include "platform/neural/feature_provider.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

// The two-model chain of Plinset for one chunk of phoneme ids: the text model predicts a duration and two
// feature vectors per token, the durations become whole frames, the features are repeated to frame rate,
// seeded Gaussian noise is drawn at sample rate and the acoustic model turns features and noise into
// 24 kHz samples (600 a frame). Channel-by-time buffers are flat and channel-major: (c, t) at c × L + t.
namespace PlinsetSynthesizer {

// T × 600 samples. Throws PlinsetError: inputProcessingFailed for fewer than 3 or more than 512 ids or a
// speed not above 0; predictionFailed for a failed prediction, a missing, non-float32 or misshapen output,
// durations that are not finite or too large for a frame count, and audio that is not finite;
// durationOverflow above 4000 frames. Array creation errors pass through.
std::vector<float> synthesize(std::span<const std::int32_t> inputIds, float speed, std::uint64_t noiseSeed,
                              const platform::neural::Model& text, const platform::neural::Model& acoustic);

// Each duration divided by the speed in 32-bit floats, rounded to nearest (ties to even), at least 1.
// Throws PlinsetError predictionFailed for a quotient that is not finite or beyond 2^62.
std::vector<std::int64_t> frameCounts(std::span<const float> durations, float speed);

// channels × Σcounts values: each token's value repeated count times, channel by channel. The input holds
// channels × counts.size() values.
std::vector<float> expand(std::span<const float> values, std::int64_t channels,
                          std::span<const std::int64_t> counts);

// Standard normal samples: Box-Muller pairs (cosine, then sine) of SplitMix64 uniforms ((z >> 40) + 1) /
// 2^24, the state started at the seed (at 0x9E3779B97F4A7C15 for seed 0).
std::vector<float> noise(std::int64_t count, std::uint64_t seed);

// An output read into a flat C × L buffer with the array's own strides (time the last, channel the one
// before it). Throws PlinsetError predictionFailed for a missing output, another element type, a shape whose
// last dimension is not L or whose size is not C × L, or strides that reach outside the array's memory.
std::vector<float> readChannelsByTime(const platform::neural::FeatureProvider& outputs,
                                      const std::string& name, std::int64_t channels, std::int64_t time);

} // namespace PlinsetSynthesizer

} // namespace corvenna
