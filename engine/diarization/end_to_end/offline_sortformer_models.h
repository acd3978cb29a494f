#pragma once

#include "engine/diarization/end_to_end/offline_sortformer_config.h"
#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// The whole-file Sortformer model with its two input buffers ("mel" [1, 128, 3072] band-major and
// "mel_length" [1]), allocated once and overwritten by every run. Copies share the model and the buffers, so
// runs on one set and its copies must not overlap.
class OfflineSortformerModels {
public:
    // Loads a compiled folder (".mlmodelc") directly and compiles anything else first.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config,
                                        const std::filesystem::path& modelPath,
                                        platform::neural::ComputeUnits computeUnits);
    // The configuration's offline bundle through the model repository, with its recovery policy.
    static OfflineSortformerModels
    loadFromHuggingFace(const OfflineSortformerConfig& config,
                        const std::optional<std::filesystem::path>& cacheDirectory,
                        platform::neural::ComputeUnits computeUnits,
                        const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    OfflineSortformerModels(const OfflineSortformerConfig& config,
                            std::shared_ptr<platform::neural::Model> main, double compilationDuration);

    const std::shared_ptr<platform::neural::Model>& mainModel() const { return main_; }
    double compilationDuration() const { return compilationDuration_; }
    const OfflineSortformerConfig& config() const { return config_; }

    // One window: mel features frame-major (melFeatures per frame) with their valid frame count (at least 0).
    // Returns every value of "speaker_preds", frame after frame; SortformerError inferenceFailed "Missing
    // speaker_preds" without a 32-bit float output of that name.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

private:
    struct Buffers;

    std::shared_ptr<platform::neural::Model> main_;
    double compilationDuration_;
    OfflineSortformerConfig config_;
    std::shared_ptr<Buffers> buffers_;
};

} // namespace corvenna
