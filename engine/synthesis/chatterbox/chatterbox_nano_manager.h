#pragma once

#include "engine/models/chatterbox_nano_output_capacity.h"
#include "engine/models/download_types.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_models.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_synthesizer.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

// The public face of the Chatterbox Nano engine, for one output capacity chosen at creation: loads the
// model set once and turns texts into 24 kHz mono audio. Calls take turns.
class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        std::int64_t sampleRate = 24000;
    };

    explicit ChatterboxNanoManager(
        ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard,
        std::optional<std::filesystem::path> cacheRoot = std::nullopt)
        : outputCapacity_(outputCapacity), cacheRoot_(std::move(cacheRoot)) {}

    void initialize(const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    Audio synthesize(std::string_view text, const ChatterboxNanoSynthesizer::Options& options = {},
                     std::stop_token stop = {});

    ChatterboxNanoOutputCapacity outputCapacity() const { return outputCapacity_; }

private:
    void initializeLocked(const DownloadProgressHandler& progressHandler, std::stop_token stop);

    std::mutex mutex_;
    ChatterboxNanoOutputCapacity outputCapacity_;
    std::optional<std::filesystem::path> cacheRoot_;
    std::optional<ChatterboxNanoModels> models_;
    std::optional<ChatterboxNanoSynthesizer>
        synthesizer_; // made from the models on the first call, kept with its decoder state
};

} // namespace corvenna
