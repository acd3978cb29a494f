#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/supertonic3/supertonic3_constants.h"
#include "engine/synthesis/supertonic3/supertonic3_synthesizer.h"
#include "engine/synthesis/supertonic3/supertonic3_vector_estimator.h"
#include "engine/synthesis/supertonic3/supertonic3_voice_style.h"
#include "platform/neural/model_configuration.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

class Supertonic3ModelStore;

// The public face of Supertonic-3: multilingual flow-matching synthesis with preset voice styles, mono at the
// model set's sample rate (44,100 Hz unless "tts.json" says otherwise). Texts of any length are chunked and
// the chunks joined with silence. Thread-safe: the lock guards the manager's fields only, never a download, a
// model load or a synthesis, so cleanup() during a synthesis unloads the models and the synthesis then fails
// with notInitialized at its next model read.
class Supertonic3Manager {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0; // predicted chunk durations plus the silence once per join
    };

    explicit Supertonic3Manager(
        std::optional<std::filesystem::path> directory = std::nullopt,
        platform::neural::ComputeUnits computeUnits = platform::neural::ComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption());

    // A manager on that models root, initialized; errors of initialize() pass through.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::neural::ComputeUnits computeUnits = platform::neural::ComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption(),
        std::stop_token stop = {});

    bool isAvailable() const;
    // Downloads what is missing, loads the models and reads "unicode_indexer.json"; does nothing when
    // initialized. Throws Supertonic3Error; a failure leaves the manager as it was.
    void initialize(std::stop_token stop = {});

    // Throws Supertonic3Error: notInitialized, emptyText (no chunk), the synthesizer's errors, and
    // inferenceFailed ("silence") for a silence that is not a finite number of seconds fitting 2^31 samples.
    // Cancellation between chunks and steps throws platform::CancellationError.
    Result synthesize(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style,
                      int totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration,
                      std::stop_token stop = {});

    // Releases the models. Never fails.
    void cleanup();

private:
    const AppLogger logger_{"Supertonic3Manager"};
    const std::optional<std::filesystem::path> directory_;
    const platform::neural::ComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;

    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_; // shared with the syntheses under way
};

} // namespace corvenna
