#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace corvenna {

// The Gaussian starting latent of flow matching and its mask.
namespace Supertonic3LatentSampler {

struct Dims {
    std::int64_t bsz = 0;
    std::int64_t channels = 0;
    std::int64_t length = 0;
};

struct Result {
    std::vector<float> noisyLatent; // bsz × channels × length: item, then channel, then time
    std::vector<float> latentMask;  // bsz × length
    Dims dims;
};

// A uniform draw in [0, 1).
using Uniform = std::function<float()>;

// 24 bits of the system's cryptographically secure random source per draw, scaled by 2^-24; no seed.
float systemUniform();

// Lengths from the durations: a latent step is baseChunkSize × chunkCompress samples and
// L = ceil(max duration × sampleRate / step); channels = latentDim × chunkCompress. Each element is the first
// Box-Muller variate of two draws (u1 first, at least 0.0001), zero past its item's own length. The
// durations must be finite and small enough for the sample counts to fit in 63 bits (the synthesizer checks).
Result sampleNoisyLatent(std::span<const float> durations, int sampleRate, int baseChunkSize,
                         int chunkCompress, int latentDim, const Uniform& rng = systemUniform);

// lengths.size() rows of maxLen: 1 at t < min(length, maxLen), else 0.
std::vector<float> mask(std::span<const std::int64_t> lengths, std::int64_t maxLen);

} // namespace Supertonic3LatentSampler

} // namespace corvenna
