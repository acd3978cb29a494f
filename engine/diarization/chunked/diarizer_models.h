#pragma once

#include "engine/models/download_types.h"
#include "engine/models/model_name_set.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvenna {

// The chunked diarizer's two loaded models, "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc",
// with the time their loading took. A value: copies share the models.
struct DiarizerModels {
    std::shared_ptr<platform::neural::Model> segmentationModel;
    std::shared_ptr<platform::neural::Model> embeddingModel;
    double compilationDuration = 0; // seconds, download included

    static ModelNameSet requiredModelNames();
    // The diarizer repository's folder under the models root.
    static std::filesystem::path defaultModelsDirectory();
    // All units with low-precision accumulation allowed; CPU and Neural Engine when CI is set (the
    // environment variable when none is given).
    static platform::neural::ModelConfiguration defaultConfiguration(std::optional<bool> ci = std::nullopt);

    // Fetches what the cache lacks and loads both models through the model repository (with its recovery:
    // one purge and download after a failed load). The repository folder is always the one next to the given
    // folder. DiarizerError modelDownloadFailed when a model is missing from the answer.
    static DiarizerModels
    download(const std::optional<std::filesystem::path>& to = std::nullopt,
             const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
             const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    static DiarizerModels
    load(const std::optional<std::filesystem::path>& from = std::nullopt,
         const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
         const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    static DiarizerModels
    downloadIfNeeded(const std::optional<std::filesystem::path>& to = std::nullopt,
                     const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
                     const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    // Two compiled models the caller already has; no download, no retry.
    static DiarizerModels
    load(const std::filesystem::path& localSegmentationModel,
         const std::filesystem::path& localEmbeddingModel,
         const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt);
};

} // namespace corvenna
