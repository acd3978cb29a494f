#pragma once

#include "engine/models/download_types.h"
#include "engine/synthesis/chatterbox/chatterbox_models.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesizer.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

// The public face of the multilingual Chatterbox engine: loads the model set once (ahead of time with
// initialize, or on the first synthesis) and turns texts into 24 kHz mono audio. Calls take turns.
class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = 24000;
    };

    // cacheRoot: where the model folder lives; the synthesis cache's "Models" folder when absent.
    explicit ChatterboxManager(std::optional<std::filesystem::path> cacheRoot = std::nullopt)
        : cacheRoot_(std::move(cacheRoot)) {}

    // Loads the models unless they are loaded; a failure leaves none and passes through.
    void initialize(const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    // Throws ChatterboxError (and the load's, the runtime's errors, platform::CancellationError).
    Audio synthesize(std::string_view text, std::string_view language = ChatterboxConstants::defaultLanguage,
                     const ChatterboxSynthesizer::Options& options = {}, std::stop_token stop = {});

    // "Synthesized 3.52s (88 tokens): prefill 41ms, decode 12.3ms/token, flow 95ms, vocoder 60ms".
    static std::string timingLine(std::size_t sampleCount, std::int64_t speechTokens, double prefillSeconds,
                                  double decodeSeconds, std::int64_t decodeSteps, double flowSeconds,
                                  double vocoderSeconds);

private:
    void initializeLocked(const DownloadProgressHandler& progressHandler, std::stop_token stop);

    std::mutex mutex_;
    std::optional<std::filesystem::path> cacheRoot_;
    std::optional<ChatterboxModels> models_;
    std::optional<ChatterboxSynthesizer>
        synthesizer_; // made from the models on the first call, kept with its decoder state
};

} // namespace corvenna
