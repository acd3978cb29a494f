#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/luxtts/luxtts_synthesis_result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

class LuxTtsModelStore;

// Runs the LuxTTS model chain for one span: the text encoder embeds prompt and text tokens, the
// flow-matching decoder integrates seeded noise over four steps into log-mel frames conditioned on the
// prompt's own mel, and the vocoder of the size bucket turns the generated frames into 48 kHz audio. Holds
// only the store; calls are independent and may run at once.
class LuxTtsSynthesizer {
public:
    explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

    // Throws LuxTtsError: tokenizerFailed, invalidPromptAudio, inputTooLong, degenerateDuration,
    // inferenceFailed (a stage, its model error or a malformed output; non-finite velocities or audio),
    // notInitialized (a model gone from the store), and the store's vocoder errors; a cancellation before
    // a model call.
    LuxTtsSynthesisResult synthesize(std::span<const std::int64_t> promptTokenIds,
                                     std::span<const std::int64_t> textTokenIds,
                                     std::span<const float> promptAudio24k, float speed, std::uint64_t seed,
                                     std::stop_token stop = {}) const;

    // The initial noise: count values of the seeded Gaussian stream (seed 0 stands for 0xdeadbeefcafebabe).
    static std::vector<float> initialNoise(std::uint64_t seed, std::size_t count);

private:
    const AppLogger logger_{"LuxTtsSynthesizer"};
    std::shared_ptr<LuxTtsModelStore> store_;
};

} // namespace corvenna
