#pragma once

#include "engine/voice/fsmn_vad_models.h"
#include "engine/voice/fsmn_vad_segment.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// The FSMN voice-activity detector: 16 kHz mono audio of any length to speech segments in milliseconds. The
// audio is analysed in chunks of 488,320 samples stitched into one silence probability per 10-ms frame, and
// one rule turns the whole sequence into segments (decideFsmnVadSegments). Calls take the manager's lock and
// share nothing.
class FsmnVadManager {
public:
    explicit FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

    // A manager over FsmnVadModels::downloadAndLoad.
    static std::unique_ptr<FsmnVadManager> load(const DownloadProgressHandler& progressHandler = nullptr,
                                                std::stop_token stop = {});

    // Samples are taken as 16 kHz mono; NaN or infinite samples are refused (std::invalid_argument) before
    // any model call. Model errors pass through; a model output that breaks the models' contract is
    // ASRError::processingFailed. `stop` ends the run between chunks with platform::CancellationError.
    std::vector<FsmnVadSegment> detect(std::span<const float> audio, std::stop_token stop = {});
    // A file in any format the converter reads; its errors pass through unchanged.
    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioFile, std::stop_token stop = {});

    const FsmnVadModels& models() const { return models_; }

private:
    std::vector<float> silenceProbabilities(std::span<const float> audio, std::stop_token stop) const;
    std::vector<float> chunkSilence(std::span<const float> chunk) const;

    std::mutex mutex_;
    FsmnVadModels models_;
};

} // namespace corvenna
