#include "engine/synthesis/chatterbox/chatterbox_token_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace corvenna {

std::vector<float> ChatterboxTokenSampler::distribution(std::span<float> logits,
                                                        std::span<const std::int64_t> generated,
                                                        const Settings& settings) {
    const std::size_t n = logits.size();
    if (settings.repetitionPenalty != 1.0F) {
        std::vector<bool> seen(n, false);
        for (const std::int64_t id : generated) {
            const auto index = static_cast<std::size_t>(id);
            if (id < 0 || index >= n || seen[index])
                continue;
            seen[index] = true;
            float& logit = logits[index];
            logit = logit < 0.0F ? logit * settings.repetitionPenalty : logit / settings.repetitionPenalty;
        }
    }
    if (settings.temperature != 1.0F) {
        const float t = settings.temperature <= 0.000001F ? 0.000001F : settings.temperature;
        const float scale = 1.0F / t;
        for (float& logit : logits)
            logit *= scale;
    }
    std::vector<float> p(n);
    float largest = -std::numeric_limits<float>::infinity();
    for (const float logit : logits)
        largest = std::max(largest, logit);
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = std::exp(logits[i] - largest);
        sum += p[i];
    }
    for (float& value : p)
        value /= sum;
    if (settings.minP > 0.0F) {
        float top = 0.0F;
        for (const float value : p)
            top = std::max(top, value);
        const float floor = top * settings.minP;
        float kept = 0.0F;
        for (float& value : p) {
            if (value < floor)
                value = 0.0F;
            kept += value;
        }
        for (float& value : p)
            value /= kept;
    }
    if (settings.topP < 1.0F) {
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&p](std::size_t a, std::size_t b) { return p[a] > p[b]; });
        float running = 0.0F;
        std::size_t cut = n;
        for (std::size_t k = 0; k < n; ++k) {
            running += p[order[k]];
            if (running >= settings.topP) {
                cut = k + 1;
                break;
            }
        }
        for (std::size_t k = cut; k < n; ++k)
            p[order[k]] = 0.0F;
        for (float& value : p)
            value /= running;
    }
    return p;
}

std::int64_t ChatterboxTokenSampler::draw(std::span<const float> probabilities, SplitMix64& generator) {
    float r = static_cast<float>(generator.uniform());
    std::int64_t last = 0;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        if (!(probabilities[i] > 0.0F))
            continue;
        last = static_cast<std::int64_t>(i);
        r -= probabilities[i];
        if (r <= 0.0F)
            return last;
    }
    return last;
}

} // namespace corvenna
