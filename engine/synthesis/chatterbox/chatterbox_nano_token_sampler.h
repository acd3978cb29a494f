#pragma once

#include "engine/foundation/split_mix64.h"

#include <cstdint>
#include <span>

namespace corvenna {

// Draws the Nano engine's next speech token: temperature, top-k and top-p mask logits to −∞, then a
// repetition penalty on the survivors, then one draw from the softmax of what is left.
struct ChatterboxNanoTokenSampler {
    struct Settings {
        float temperature = 0.8F;
        std::int64_t topK = 1000;
        float topP = 0.95F;
        float repetitionPenalty = 1.2F;
    };

    // Applies the four filters to the logits in place. Any value of the settings is accepted: a temperature
    // that is not above 0 (or NaN) or exactly 1 scales nothing, top-k outside 1 ..< N and top-p of 1 or
    // more (or NaN) filter nothing. NaN logits never make the filters misbehave.
    static void filter(std::span<float> logits, std::span<const std::int64_t> generated,
                       const Settings& settings);
    // One generator output even when there are no logits: r = (sum of the weights) × uniform; walking upward
    // over positive weights exp(logit − max), the first index where r minus the weights so far is <= 0, else
    // the last positive one (0 when none). −∞ and NaN logits weigh nothing.
    static std::int64_t draw(std::span<const float> logits, SplitMix64& generator);

    static std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated,
                               const Settings& settings, SplitMix64& generator) {
        filter(logits, generated, settings);
        return draw(logits, generator);
    }
};

} // namespace corvenna
