#include "engine/diarization/offline/weight_interpolation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvenna::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength) {
    if (inputLength <= 0 || outputLength <= 0)
        throw std::invalid_argument("Mask interpolation needs positive input and output lengths");
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const auto count = static_cast<std::size_t>(outputLength);
    lowerIndices.resize(count);
    upperIndices.resize(count);
    lowerWeights.resize(count);
    upperWeights.resize(count);
    outputCount = outputLength;
    const float last = static_cast<float>(inputLength - 1);
    for (std::size_t i = 0; i < count; ++i) {
        float position = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        if (position > last)
            position = last;
        if (!(position > 0))
            position = 0;
        const float lower = std::floor(position);
        const auto lowerIndex = static_cast<std::int64_t>(lower);
        const auto upperIndex = std::min(inputLength - 1, lowerIndex + 1);
        const float fraction = position - lower;
        lowerIndices[i] = lowerIndex;
        upperIndices[i] = upperIndex;
        lowerWeights[i] = 1 - fraction;
        upperWeights[i] = fraction;
        maxUpperIndex = std::max(maxUpperIndex, upperIndex);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> input) const {
    if (input.empty())
        return {};
    if (static_cast<std::int64_t>(input.size()) <= maxUpperIndex)
        throw std::invalid_argument("Mask interpolation input is shorter than its coefficients");
    std::vector<float> output(static_cast<std::size_t>(outputCount));
    for (std::size_t i = 0; i < output.size(); ++i) {
        const float low = input[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i];
        const float high = input[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
        output[i] = low + high;
    }
    return output;
}

} // namespace corvenna::WeightInterpolation
