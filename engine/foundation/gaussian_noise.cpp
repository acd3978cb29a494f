#include "engine/foundation/gaussian_noise.h"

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

void GaussianNoise::fillSinglePrecision(std::span<float> values, float turn) {
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const auto [cosine, sine] = nextSinglePrecisionPair(turn);
        values[i] = cosine;
        if (i + 1 < values.size())
            values[i + 1] = sine;
    }
}

} // namespace corvenna
