#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/supertonic3/supertonic3_unicode_processor.h"
#include "engine/synthesis/supertonic3/supertonic3_voice_style.h"

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

class Supertonic3ModelStore;

// Runs the Supertonic-3 chain for one chunk: ids and mask → duration predictor → text encoder → Gaussian
// latent → totalSteps vector-estimator steps → vocoder → trimmed to the predicted duration. Keeps no state
// between calls; copies share the store.
class Supertonic3Synthesizer {
public:
    struct Output {
        std::vector<float> samples; // at the store's sample rate
        float duration = 0;         // the predicted duration in seconds
    };

    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                           Supertonic3UnicodeProcessor processor);

    // Throws Supertonic3Error (unsupportedLanguage, emptyText, notInitialized, invalidTensorShape,
    // inferenceFailed; a duration that is not finite or would exceed 2^31 samples, and a latent or waveform
    // that is not finite, are inferenceFailed of their stage) and platform::CancellationError when stopped
    // between model calls.
    Output infer(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style,
                 int totalSteps, float speed, std::stop_token stop = {}) const;

private:
    AppLogger logger_{"Supertonic3Synthesizer"};
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
};

} // namespace corvenna
