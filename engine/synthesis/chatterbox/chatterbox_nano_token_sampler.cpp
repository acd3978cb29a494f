#include "engine/synthesis/chatterbox/chatterbox_nano_token_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace corvenna {
namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// exp(logit − m) for every logit that is neither −∞ nor NaN, 0 for those, with m the largest non-NaN logit;
// a weight that is not a number (from +∞ logits) counts as 0 too.
std::vector<float> weightsOf(std::span<const float> logits, float& sum) {
    float largest = negativeInfinity;
    for (const float logit : logits) {
        if (!std::isnan(logit))
            largest = std::max(largest, logit);
    }
    std::vector<float> weights(logits.size(), 0.0F);
    sum = 0.0F;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float logit = logits[i];
        if (logit == negativeInfinity || std::isnan(logit))
            continue;
        const float weight = std::exp(logit - largest);
        weights[i] = std::isnan(weight) ? 0.0F : weight;
        sum += weights[i];
    }
    return weights;
}

} // namespace

void ChatterboxNanoTokenSampler::filter(std::span<float> logits, std::span<const std::int64_t> generated,
                                        const Settings& settings) {
    const auto n = static_cast<std::int64_t>(logits.size());
    if (settings.temperature > 0.0F && settings.temperature != 1.0F) {
        const float scale = 1.0F / settings.temperature;
        for (float& logit : logits)
            logit *= scale;
    }
    if (settings.topK >= 1 && settings.topK < n) {
        // The topK-th largest value, with NaN ordered after every number.
        std::vector<float> sorted(logits.begin(), logits.end());
        const auto position = sorted.begin() + (settings.topK - 1);
        std::nth_element(sorted.begin(), position, sorted.end(), [](float a, float b) {
            return std::isnan(b) ? !std::isnan(a) : (!std::isnan(a) && a > b);
        });
        const float threshold = *position;
        for (float& logit : logits) {
            if (logit < threshold)
                logit = negativeInfinity;
        }
    }
    if (settings.topP < 1.0F) {
        float sum = 0.0F;
        const auto weights = weightsOf(logits, sum);
        // Only positive weights are sorted: the others follow them in index order, add nothing to the total,
        // and are masked once the total has been reached.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (weights[i] > 0.0F)
                order.push_back(i);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&weights](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
        float total = 0.0F;
        std::size_t kept = order.size();
        bool marked = order.empty() && settings.topP <= 0.0F; // a total of 0 reaches it at the first index
        for (std::size_t k = 0; k < order.size() && !marked; ++k) {
            total += weights[order[k]] / sum;
            if (total >= settings.topP) {
                kept = k + 1;
                marked = true;
            }
        }
        if (marked) {
            for (std::size_t k = kept; k < order.size(); ++k)
                logits[order[k]] = negativeInfinity;
            bool keepFirstWeightless = order.empty();
            for (std::size_t i = 0; i < weights.size(); ++i) {
                if (weights[i] > 0.0F)
                    continue;
                if (keepFirstWeightless) {
                    keepFirstWeightless = false;
                    continue;
                }
                logits[i] = negativeInfinity;
            }
        }
    }
    if (settings.repetitionPenalty != 1.0F) {
        std::vector<bool> seen(logits.size(), false);
        for (const std::int64_t id : generated) {
            if (id < 0 || id >= n || seen[static_cast<std::size_t>(id)])
                continue;
            seen[static_cast<std::size_t>(id)] = true;
            float& logit = logits[static_cast<std::size_t>(id)];
            if (!std::isfinite(logit))
                continue;
            logit = logit >= 0.0F ? logit / settings.repetitionPenalty : logit * settings.repetitionPenalty;
        }
    }
}

std::int64_t ChatterboxNanoTokenSampler::draw(std::span<const float> logits, SplitMix64& generator) {
    float sum = 0.0F;
    const auto weights = weightsOf(logits, sum);
    const float u = static_cast<float>(generator.uniform());
    float r = sum * u;
    std::int64_t last = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!(weights[i] > 0.0F))
            continue;
        last = static_cast<std::int64_t>(i);
        r -= weights[i];
        if (r <= 0.0F)
            return last;
    }
    return last;
}

} // namespace corvenna
