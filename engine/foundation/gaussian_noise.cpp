#include "engine/foundation/gaussian_noise.h"

#include "engine/foundation/parallel_blocks.h"

#include <cmath>

namespace corvenna {

GaussianNoise::GaussianNoise(std::uint64_t seed, std::uint64_t stateForZeroSeed)
    : generator_(seed == 0 ? stateForZeroSeed : seed) {}

float GaussianNoise::next() {
    constexpr double smallestNormal = 0x1.0p-1022;
    double u1 = generator_.uniform();
    const double u2 = generator_.uniform();
    if (u1 == 0.0)
        u1 = smallestNormal;
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double theta = u2 == 0.0 ? 6.283185307179586 * smallestNormal : u2 * 6.283185307179586;
    return static_cast<float>(r * std::cos(theta));
}

void GaussianNoise::fill(std::span<float> values) {
    for (float& value : values)
        value = next();
}

std::vector<float> GaussianNoise::take(std::size_t count) {
    std::vector<float> values(count);
    fill(values);
    return values;
}

std::pair<float, float> GaussianNoise::nextSinglePrecisionPair(float turn) {
    // The top 24 bits of a SplitMix64 output do not depend on its last mixing shift.
    const auto uniform = [this] { return static_cast<float>((generator_.next() >> 40) + 1) * 0x1.0p-24f; };
    const float u1 = uniform();
    const float u2 = uniform();
    const float rho = std::sqrt(-2.0f * std::log(u1));
    const float theta = u2 * turn;
    return {rho * std::cos(theta), rho * std::sin(theta)};
}

void GaussianNoise::fillSinglePrecision(std::span<float> values, float turn, unsigned threads) {
    // Pair p fills values 2p and 2p + 1 from draws 2p and 2p + 1 of the stream. A block is at least 32,768
    // pairs (over half a millisecond of work), so that a thread pays for itself even when it starts late.
    const std::size_t pairs = (values.size() + 1) / 2;
    runInBlocks(pairs, 1 << 15, threads, [&](std::size_t first, std::size_t end) {
        GaussianNoise stream = *this;
        stream.generator_.skip(2 * static_cast<std::uint64_t>(first));
        for (std::size_t pair = first; pair < end; ++pair) {
            const auto [cosine, sine] = stream.nextSinglePrecisionPair(turn);
            values[2 * pair] = cosine;
            if (2 * pair + 1 < values.size())
                values[2 * pair + 1] = sine;
        }
    });
    generator_.skip(2 * static_cast<std::uint64_t>(pairs));
}

} // namespace corvenna
