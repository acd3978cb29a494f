#pragma once

#include <array>
#include <cstdint>

namespace corvenna {

// The xoshiro256** generator behind all PocketTTS noise, seeded with four SplitMix64 outputs of the seed.
class SeededRNG {
public:
    explicit SeededRNG(std::uint64_t seed);

    std::uint64_t next();
    // A uniform integer in 0 ... bound - 1 (bound ≥ 1) from the low 32 bits of next(), by multiply and
    // reject.
    std::uint32_t bounded(std::uint32_t bound);

    const std::array<std::uint64_t, 4>& words() const { return s_; }

private:
    std::array<std::uint64_t, 4> s_{};
};

// The 32 noise values of one frame: sqrt(temperature) × a Box-Muller normal value in single precision, made
// from two bounded draws of 2^24 + 1 each. The generator advances even at temperature 0.
std::array<float, 32> gaussianNoise(SeededRNG& rng, float temperature);

} // namespace corvenna
