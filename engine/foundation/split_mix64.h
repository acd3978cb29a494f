#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvenna {

// The published SplitMix64 generator: one 64-bit word of state, started at the seed unchanged; all arithmetic
// wraps. The seeded synthesis engines draw their noise from it (directly, or to seed a larger generator).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next();
    // (next() >> 11) × 2^-53, in [0, 1).
    double uniform();
    // sqrt(-2 ln u1) × cos(2π u2) of two uniform draws (u1 first, at least 1e-12), in double precision.
    float gaussian();

    // Moves on by `outputs` outputs without computing them: output k of a seed depends on seed + (k + 1) × γ
    // alone, so any stretch of the sequence can be produced on its own.
    void skip(std::uint64_t outputs) { state_ += outputs * 0x9E3779B97F4A7C15ull; }

    std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_;
};

// Fills `values` with Gaussian draws in order, exactly as values.size() calls of gaussian() would, and leaves
// the generator after them. Long fills are split into blocks computed on up to `threads` threads.
void fillGaussians(SplitMix64& generator, std::span<float> values, unsigned threads = 1);

} // namespace corvenna
