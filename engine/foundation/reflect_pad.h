#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace corvenna {

// x with `pad` values on each side mirrored around its first and last sample (the edge sample itself is not
// repeated): left value j is x[min(n − 1, pad − j)], right value m is x[max(0, n − 2 − m)]. Input shorter
// than the padding is clamped to its ends instead of failing; empty input gives 2 × pad zeros.
std::vector<float> reflectPad(std::span<const float> x, std::size_t pad);

} // namespace corvenna
