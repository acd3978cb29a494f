#pragma once

#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <stop_token>

namespace corvenna {

// The FSMN detector's two models: the preprocessor (waveform to 400-value feature frames, on the processor
// only) and the scorer (frames to class scores, silence first). A value: copies share the models.
struct FsmnVadModels {
    std::shared_ptr<platform::neural::Model> preprocessor;
    std::shared_ptr<platform::neural::Model> scorer;

    // download(false) and load of its folder.
    static FsmnVadModels downloadAndLoad(const DownloadProgressHandler& progressHandler = nullptr,
                                         std::stop_token stop = {});
    // The repository folder under the library's models root. Without `force`, a folder holding both models
    // is returned without network access; with it, the folder is deleted first (a failed deletion is
    // ignored). Download errors pass through unchanged.
    static std::filesystem::path download(bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr,
                                          std::stop_token stop = {});
    // Loads both models from the folder, each from its compiled folder or else its package. There is no
    // recovery: loader errors pass through and the files stay. A model with neither is
    // ASRError::processingFailed "FSMN-VAD model not found: <name>".
    static FsmnVadModels load(const std::filesystem::path& folder);
    // Both compiled model folders are in the folder (any kind of entry).
    static bool modelsExist(const std::filesystem::path& folder);
};

} // namespace corvenna
