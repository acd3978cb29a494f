#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna::WeightInterpolation {

// Linear resampling of a mask from one fixed length to another.
struct InterpolationCoefficients {
    // Both lengths must be positive (std::invalid_argument otherwise).
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

    // outputCount values; an empty input gives an empty list. Throws std::invalid_argument for an input not
    // longer than maxUpperIndex.
    std::vector<float> interpolate(std::span<const float> input) const;

    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxUpperIndex = 0;
    std::int64_t outputCount = 0;
};

} // namespace corvenna::WeightInterpolation
