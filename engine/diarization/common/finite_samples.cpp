#include "engine/diarization/common/finite_samples.h"

#include <algorithm>
#include <cmath>

namespace corvenna {

std::optional<std::size_t> firstNonFiniteSample(std::span<const float> samples) {
    const auto found =
        std::find_if(samples.begin(), samples.end(), [](float x) { return !std::isfinite(x); });
    if (found == samples.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - samples.begin());
}

} // namespace corvenna
