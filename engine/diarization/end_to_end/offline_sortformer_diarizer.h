#pragma once

#include "engine/diarization/end_to_end/diarizer_timeline.h"
#include "engine/diarization/end_to_end/offline_sortformer_models.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_mel_spectrogram.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>

namespace corvenna {

// Diarizes a whole recording with the whole-file Sortformer model: log-mel features of the entire file, model
// windows that overlap, each window's speaker columns aligned to the speakers already placed, the windows
// merged (overlaps averaged) into one frame-by-speaker matrix, returned as a new finalized timeline. One lock
// guards the model slot and serialises whole-file runs; model loading runs outside it.
class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration: the defaults for the model's slots and frame duration.
    explicit OfflineSortformerDiarizer(
        OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
        std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const { return config_; }
    bool isAvailable() const;

    void initialize(const std::filesystem::path& modelPath, platform::neural::ComputeUnits computeUnits);
    void initializeFromHuggingFace(platform::neural::ComputeUnits computeUnits,
                                   const DownloadProgressHandler& progressHandler = nullptr,
                                   std::stop_token stop = {});
    void initialize(OfflineSortformerModels models);

    // SortformerError notInitialized without models, invalidAudioData for samples that are not finite;
    // empty audio or audio too short for one mel frame gives an empty timeline.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt,
                                                      std::stop_token stop = {});
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::stop_token stop = {});

private:
    AppLogger logger_;
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

} // namespace corvenna
