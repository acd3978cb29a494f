#pragma once

#include "engine/foundation/split_mix64.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {

// Draws the multilingual engine's next speech token: a repetition penalty over the whole history, a
// temperature, a softmax, a min-p cut and a top-p cut, each skipped at its neutral value, then one draw.
struct ChatterboxTokenSampler {
    struct Settings {
        float temperature = 0.8F;
        float repetitionPenalty = 2.0F;
        float minP = 0.05F;
        float topP = 1.0F;
    };

    // The probabilities the draw walks. Changes the logits (penalty and temperature); every id of the history
    // must index them.
    static std::vector<float> distribution(std::span<float> logits, std::span<const std::int64_t> generated,
                                           const Settings& settings);
    // One generator output: r = uniform as a float; walking upward over positive probabilities, the first
    // index where r minus the probabilities so far is <= 0, else the last positive one (0 when none).
    static std::int64_t draw(std::span<const float> probabilities, SplitMix64& generator);

    static std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated,
                               const Settings& settings, SplitMix64& generator) {
        return draw(distribution(logits, generated, settings), generator);
    }
};

} // namespace corvenna
