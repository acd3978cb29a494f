#include "engine/foundation/gaussian_noise.h"

#include <algorithm>
#include <cmath>
#include <thread>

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
    // Pair p takes draws 2p and 2p + 1 of the stream, so a block of pairs can start anywhere by skipping.
    // Below this many pairs a thread costs more than it saves.
    constexpr std::size_t minimumPairs = 1 << 15;
    const std::size_t pairs = (values.size() + 1) / 2;
    const std::size_t blocks = std::clamp<std::size_t>(pairs / minimumPairs, 1, std::max(threads, 1u));
    const std::size_t blockPairs = (pairs + blocks - 1) / blocks;
    const auto fillBlock = [&values, turn, blockPairs, pairs, start = *this](std::size_t block) {
        GaussianNoise local = start;
        const std::size_t first = block * blockPairs;
        local.generator_.skip(2 * static_cast<std::uint64_t>(first));
        const std::size_t last = std::min(pairs, first + blockPairs);
        for (std::size_t p = first; p < last; ++p) {
            const auto [cosine, sine] = local.nextSinglePrecisionPair(turn);
            values[2 * p] = cosine;
            if (2 * p + 1 < values.size())
                values[2 * p + 1] = sine;
        }
    };
    if (blocks == 1) {
        fillBlock(0);
    } else {
        std::vector<std::jthread> workers;
        for (std::size_t block = 1; block < blocks; ++block)
            workers.emplace_back(fillBlock, block);
        fillBlock(0);
    }
    generator_.skip(2 * static_cast<std::uint64_t>(pairs));
}

} // namespace corvenna
