#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/kokoro/kokoro_ane_vocab.h"
#include "engine/synthesis/plinset/plinset_variant.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace corvenna {

// Downloads the variant's repository on first use and holds the text model, the acoustic model and the
// phoneme vocabulary. Thread-safe: the lock guards the fields only, never a download or a model load.
class PlinsetModelStore {
public:
    using Model = platform::neural::Model;

    struct Models {
        std::shared_ptr<Model> text;
        std::shared_ptr<Model> acoustic;
    };

    PlinsetModelStore(PlinsetVariant variant, std::optional<std::filesystem::path> directory,
                      platform::neural::ComputeUnits computeUnits);

    // Loads all three parts unless they are loaded. Throws PlinsetError: unsupportedComputeUnits for units
    // that include the GPU (before any download), downloadFailed, modelFileNotFound, corruptedModel.
    void loadIfNeeded(std::stop_token stop = {});
    // Both models, or notInitialized.
    Models models() const;
    // The vocabulary, or notInitialized.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    void unload();

private:
    std::filesystem::path ensureModels(std::stop_token stop) const;
    std::shared_ptr<Model> loadModel(const std::filesystem::path& repoDir, std::string_view fileName) const;

    const AppLogger logger_{"PlinsetModelStore"};
    const PlinsetVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::neural::ComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::shared_ptr<Model> textModel_;
    std::shared_ptr<Model> acousticModel_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
};

} // namespace corvenna
