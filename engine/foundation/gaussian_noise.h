#pragma once

#include "engine/foundation/split_mix64.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace corvenna {

// The seeded standard-normal noise of the synthesis engines: Box–Muller over a SplitMix64 stream, so the
// noise depends on nothing but the seed. A seed of 0 is replaced by a fixed non-zero start state, which each
// engine names. Copying the object copies the stream position.
class GaussianNoise {
public:
    // The start state that stands for seed 0 unless an engine names another.
    static constexpr std::uint64_t zeroSeedState = 0xDEADBEEFCAFEBABEull;

    explicit GaussianNoise(std::uint64_t seed, std::uint64_t stateForZeroSeed = zeroSeedState);

    // One sample from two draws (u1 first): sqrt(-2 ln u1) × cos(2π u2) in double precision, rounded once to
    // float; a u1 of 0 is taken as 2^-1022. Advances the state by two SplitMix64 steps.
    float next();
    // next() for each value in order.
    void fill(std::span<float> values);
    std::vector<float> take(std::size_t count);

    // The single-precision value nearest 2π.
    static constexpr float twoPi = 6.2831855f;

    // Both branches of one Box–Muller pair in single precision, from two uniforms ((z >> 40) + 1) / 2^24 in
    // (0, 1] of the top 24 bits of two draws: (ρ cos θ, ρ sin θ), ρ = sqrt(-2 ln u1), θ = u2 × turn (float;
    // an engine may name a turn other than the nearest 2π, such as the value one unit below it).
    std::pair<float, float> nextSinglePrecisionPair(float turn = twoPi);
    // Values in pairs: even positions take the cosine, odd ones the sine; an odd count drops the last sine.
    // Long fills are split into blocks computed on up to `threads` threads, with the same values.
    void fillSinglePrecision(std::span<float> values, float turn = twoPi, unsigned threads = 1);

    std::uint64_t state() const { return generator_.state(); }

private:
    SplitMix64 generator_;
};

} // namespace corvenna
