#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/synthesis/neutts/neu_tts_models.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

// The public face of NeuTTS, a codec language model that speaks text in one of four preset voices with one of
// seven emotion labels, mono at 24 kHz. Loads the model set once and keeps it; logs the timings of every
// synthesis. Thread-safe: the lock guards the loaded set only, never a download, a load or a synthesis, so
// syntheses may run at once (each owns its decode state).
class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = 24000;
    };

    // The cache root for the models: the given folder, else "Models" in the synthesis cache.
    explicit NeuTtsManager(std::optional<std::filesystem::path> directory = std::nullopt);

    // Loads the set unless it is loaded (then returns at once without calling the handler). A failed load
    // throws its error and is tried again in full by the next call.
    void initialize(const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    // Refuses blank text (SynthesisError emptyText) before any model work, loads the set when needed
    // (without progress), then synthesizes; the synthesizer's errors pass through.
    Audio synthesize(std::string_view text, std::string_view speaker, std::string_view emotion,
                     float temperature, int topK, std::uint64_t seed, std::stop_token stop = {});

private:
    const AppLogger logger_{"NeuTtsManager"};
    const std::optional<std::filesystem::path> directory_;
    mutable std::mutex mutex_;
    std::optional<NeuTtsModels> models_;
};

} // namespace corvenna
