#include "engine/synthesis/pockettts/seeded_rng.h"

#include "engine/foundation/split_mix64.h"

#include <bit>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

} // namespace

SeededRNG::SeededRNG(std::uint64_t seed) {
    SplitMix64 seeder(seed);
    for (auto& word : s_)
        word = seeder.next();
}

std::uint64_t SeededRNG::next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

std::uint32_t SeededRNG::bounded(std::uint32_t bound) {
    std::uint64_t m = (next() & 0xFFFFFFFFull) * bound;
    if (static_cast<std::uint32_t>(m) < bound) {
        const std::uint32_t threshold = static_cast<std::uint32_t>((0x100000000ull - bound) % bound);
        while (static_cast<std::uint32_t>(m) < threshold)
            m = (next() & 0xFFFFFFFFull) * bound;
    }
    return static_cast<std::uint32_t>(m >> 32);
}

std::array<float, 32> gaussianNoise(SeededRNG& rng, float temperature) {
    constexpr std::uint32_t bound = (1u << 24) + 1;
    // Twice π rounded toward zero in single precision, one unit below the float nearest to 2π.
    const float twoPi = std::bit_cast<float>(0x40C90FDAu);
    const float scale = std::sqrt(temperature);
    std::array<float, 32> noise{};
    for (float& value : noise) {
        const std::uint32_t r1 = rng.bounded(bound);
        const std::uint32_t r2 = rng.bounded(bound);
        const float u1 = static_cast<float>(r1) / 16777216.0f + std::numeric_limits<float>::denorm_min();
        const float u2 = static_cast<float>(r2) / 16777216.0f;
        const float z = std::sqrt(-2.0f * std::log(u1)) * std::cos(twoPi * u2);
        value = scale * z;
    }
    return noise;
}

} // namespace corvenna
