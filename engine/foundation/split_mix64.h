#pragma once

#include <cstdint>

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

    std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_;
};

} // namespace corvenna
