#include "engine/diarization/common/vdsp_operations.h"

#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> v) {
    std::vector<float> out(v.begin(), v.end());
    if (out.empty())
        return out;
    const float norm = std::sqrt(vector_ops::dot(v, v));
    const float divisor = norm > 1e-12f ? norm : 1e-12f;
    const float scale = 1.0f / divisor;
    for (auto& value : out)
        value *= scale;
    return out;
}

float logSumExp(std::span<const float> v) {
    if (v.empty())
        return -std::numeric_limits<float>::infinity();
    const float m = *std::max_element(v.begin(), v.end());
    float sum = 0;
    for (const float value : v)
        sum += std::exp(value - m);
    return m + std::log(sum);
}

} // namespace corvenna::VDSPOperations
