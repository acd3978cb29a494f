#include "engine/asr/engines/paraformer_cif.h"

#include "engine/asr/engines/paraformer_config.h"

#include <stdexcept>
#include <string>

namespace corvenna {

ParaformerCif::Result
ParaformerCif::integrateAndFireWithFireFrames(std::span<const std::vector<float>> encRows,
                                              std::span<const float> alphas) {
    const std::size_t count = encRows.size();
    const std::size_t width =
        count == 0 ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    if (alphas.size() < count) {
        throw std::invalid_argument(
            "Paraformer CIF needs a weight per frame: " + std::to_string(alphas.size()) + " weights for " +
            std::to_string(count) + " frames");
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (encRows[i].size() < width) {
            throw std::invalid_argument("Paraformer CIF frame " + std::to_string(i) + " holds " +
                                        std::to_string(encRows[i].size()) + " values; " +
                                        std::to_string(width) + " are needed");
        }
    }
    Result result;
    float accumulator = 0.0f;
    std::vector<float> pending(width, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const float weight = alphas[i];
        const auto& row = encRows[i];
        accumulator += weight;
        if (accumulator < ParaformerConfig::cifThreshold) {
            for (std::size_t j = 0; j < width; ++j)
                pending[j] += weight * row[j];
            continue;
        }
        const float remainder = accumulator - ParaformerConfig::cifThreshold;
        const float used = weight - remainder;
        for (std::size_t j = 0; j < width; ++j)
            pending[j] += used * row[j];
        result.embeds.push_back(std::move(pending));
        result.fireFrames.push_back(static_cast<std::int64_t>(i));
        // The next embedding starts with what this frame had left; it is as wide as the row.
        pending.assign(row.size(), 0.0f);
        const float left = weight - used;
        for (std::size_t j = 0; j < row.size(); ++j)
            pending[j] = left * row[j];
        pending.resize(width);
        accumulator = remainder;
    }
    accumulator += ParaformerConfig::cifTailThreshold;
    if (accumulator >= ParaformerConfig::cifThreshold) {
        result.embeds.push_back(std::move(pending));
        result.fireFrames.push_back(static_cast<std::int64_t>(count));
    }
    return result;
}

} // namespace corvenna
