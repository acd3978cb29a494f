#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/tonquil_variant.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace corvenna {

// The loaded models of one Tonquil variant: the encoder, loaded by loadIfNeeded(), and one synthesizer model
// per frame bucket, loaded on first use and kept. Thread-safe; a bucket is never loaded twice.
class TonquilModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::neural::Model>;
    struct Synthesizer {
        ModelPtr model;
        int bucket = 0; // its frame count
    };

    TonquilModelStore(TonquilVariant variant, std::optional<std::filesystem::path> directory,
                      platform::neural::ComputeUnits computeUnits);

    // The file check (or download), then the encoder. A missing file is TonquilError::modelFileNotFound, one
    // that cannot load corruptedModel; nothing is deleted or downloaded again.
    void loadIfNeeded(std::stop_token stop = {});
    // TonquilError::notInitialized when not loaded.
    ModelPtr encoder() const;
    // The model of the smallest bucket of at least `frames` frames (above 2048: durationOverflow).
    Synthesizer synthesizer(int frames);
    void unload();

    TonquilVariant variant() const { return variant_; }

private:
    ModelPtr load(const std::filesystem::path& folder, const std::string& file) const;

    AppLogger logger_;
    const TonquilVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::neural::ComputeUnits computeUnits_;
    mutable std::mutex mutex_;
    ModelPtr encoder_;
    std::map<int, ModelPtr> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

} // namespace corvenna
