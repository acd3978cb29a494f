#pragma once

#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvenna {

// The offline diarizer's loaded models and PLDA parameters. A value: copies share the models.
struct OfflineDiarizerModels {
    using ModelPtr = std::shared_ptr<platform::neural::Model>;

    ModelPtr segmentationModel;     // powerset segmentation
    ModelPtr fbankModel;            // filter-bank features in front of the embedding model
    ModelPtr embeddingModel;        // speaker embedding
    ModelPtr pldaRhoModel;          // PLDA projection of embeddings
    std::vector<double> pldaPsi;    // across-speaker variance of each rho dimension
    double compilationDuration = 0; // seconds the load took; whatever the caller gives for its own bundle

    // Makes sure the diarizer's repository is in the model cache under `directory` (the models root when
    // none is given), downloading what is missing, and loads the four models: segmentation, embedding and
    // PLDA with the configuration's compute units (all units when none is given), the filter bank on the
    // processor only. The model repository's errors pass through after its recovery; a model missing from
    // its answer is OfflineDiarizationError modelNotLoaded; PLDA file problems are as loadPLDAPsi says.
    static OfflineDiarizerModels
    load(const std::optional<std::filesystem::path>& directory = std::nullopt,
         const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
         const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    // The library's models root.
    static std::filesystem::path defaultModelsDirectory();

    // The psi values of "plda-parameters.json", looked for in `directory`, then in the repository's cache
    // folder, in a folder named like the repository, and in the cache folder name followed by "-offline".
    // Missing file, bad members or too few bytes: OfflineDiarizationError processingFailed; a file that
    // cannot be read or parsed: that error.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

} // namespace corvenna
