#include "engine/asr/engines/paraformer_cif.h"

#include "engine/asr/engines/paraformer_config.h"
#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

// Rows of `width` values one after another, `count` of them (width may be 0).
ParaformerCif::Result integrate(const float* encRows, std::size_t count, std::size_t width,
                                std::span<const float> alphas) {
    if (alphas.size() < count) {
        throw std::invalid_argument(
            "Paraformer CIF needs a weight per frame: " + std::to_string(alphas.size()) + " weights for " +
            std::to_string(count) + " frames");
    }
    ParaformerCif::Result result;
    float accumulator = 0.0f;
    std::vector<float> pending(width, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const float weight = alphas[i];
        const std::span<const float> row(encRows + i * width, width);
        accumulator += weight;
        if (accumulator < ParaformerConfig::cifThreshold) {
            vector_ops::addScaled(row, weight, pending);
            continue;
        }
        const float remainder = accumulator - ParaformerConfig::cifThreshold;
        const float used = weight - remainder;
        vector_ops::addScaled(row, used, pending);
        result.embeds.push_back(std::move(pending));
        result.fireFrames.push_back(static_cast<std::int64_t>(i));
        // The next embedding starts with what this frame had left.
        const float left = weight - used;
        pending.resize(width);
        vector_ops::scaled(row, left, pending);
        accumulator = remainder;
    }
    accumulator += ParaformerConfig::cifTailThreshold;
    if (accumulator >= ParaformerConfig::cifThreshold) {
        result.embeds.push_back(std::move(pending));
        result.fireFrames.push_back(static_cast<std::int64_t>(count));
    }
    return result;
}

} // namespace

ParaformerCif::Result
ParaformerCif::integrateAndFireWithFireFrames(std::span<const std::vector<float>> encRows,
                                              std::span<const float> alphas) {
    const std::size_t count = encRows.size();
    const std::size_t width =
        count == 0 ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    // The first `width` values of each row, one row after another.
    std::vector<float> flat(count * width);
    for (std::size_t i = 0; i < count; ++i) {
        if (encRows[i].size() < width) {
            throw std::invalid_argument("Paraformer CIF frame " + std::to_string(i) + " holds " +
                                        std::to_string(encRows[i].size()) + " values; " +
                                        std::to_string(width) + " are needed");
        }
        std::copy_n(encRows[i].begin(), width, flat.begin() + static_cast<std::ptrdiff_t>(i * width));
    }
    return integrate(flat.data(), count, width, alphas);
}

ParaformerCif::Result ParaformerCif::integrateAndFireWithFireFrames(std::span<const float> encRows,
                                                                    std::size_t width,
                                                                    std::span<const float> alphas) {
    if (width == 0 || encRows.size() % width != 0) {
        throw std::invalid_argument("Paraformer CIF rows of " + std::to_string(width) +
                                    " values cannot hold " + std::to_string(encRows.size()) + " values");
    }
    return integrate(encRows.data(), encRows.size() / width, width, alphas);
}

} // namespace corvenna
