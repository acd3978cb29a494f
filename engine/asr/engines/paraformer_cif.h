#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// Continuous integrate-and-fire: turns encoder frames and their firing weights into one acoustic embedding
// per output token.
namespace ParaformerCif {

struct Result {
    std::vector<std::vector<float>> embeds;
    // The frame that fired each embedding; the number of rows for one fired by the tail weight.
    std::vector<std::int64_t> fireFrames;
};

// Accumulates weight × row until the weight sum reaches 1 (a frame fires at most once; its excess carries
// over), then adds the tail weight 0.45 and fires the pending embedding when that reaches 1. The width is
// that of row 0 (512 with no rows). Throws std::invalid_argument when a row is narrower than row 0 or there
// are fewer weights than rows.
Result integrateAndFireWithFireFrames(std::span<const std::vector<float>> encRows,
                                      std::span<const float> alphas);
// The same over rows of `width` values laid out one after another (encRows holds the rows' count × width
// values), as the encoder's output lies in memory. Throws std::invalid_argument when there are fewer weights
// than rows or the values are not whole rows.
Result integrateAndFireWithFireFrames(std::span<const float> encRows, std::size_t width,
                                      std::span<const float> alphas);

} // namespace ParaformerCif
} // namespace corvenna
