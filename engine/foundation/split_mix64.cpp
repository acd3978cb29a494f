#include "engine/foundation/split_mix64.h"

#include "engine/foundation/parallel_blocks.h"

#include <algorithm>
#include <cmath>

namespace corvenna {

std::uint64_t SplitMix64::next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double SplitMix64::uniform() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

float SplitMix64::gaussian() {
    const double u1 = std::max(uniform(), 1e-12);
    const double u2 = uniform();
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
}

void fillGaussians(SplitMix64& generator, std::span<float> values, unsigned threads) {
    // Value i takes draws 2i and 2i + 1. Below this many values a thread costs more than it saves.
    constexpr std::size_t minimumBlock = 1 << 16;
    runInBlocks(values.size(), minimumBlock, threads,
                [&values, start = generator](std::size_t first, std::size_t end) {
                    SplitMix64 local = start;
                    local.skip(2 * static_cast<std::uint64_t>(first));
                    for (std::size_t i = first; i < end; ++i)
                        values[i] = local.gaussian();
                });
    generator.skip(2 * static_cast<std::uint64_t>(values.size()));
}

} // namespace corvenna
