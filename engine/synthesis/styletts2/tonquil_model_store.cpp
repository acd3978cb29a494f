#include "engine/synthesis/styletts2/tonquil_model_store.h"

#include "engine/models/synthesis_model_names.h"
#include "engine/models/tonquil_constants.h"
#include "engine/synthesis/styletts2/tonquil_error.h"
#include "engine/synthesis/styletts2/tonquil_resource_downloader.h"
#include "platform/task.h"

#include <algorithm>

namespace corvenna {

namespace fs = std::filesystem;

TonquilModelStore::TonquilModelStore(TonquilVariant variant, std::optional<fs::path> directory,
                                     platform::neural::ComputeUnits computeUnits)
    : logger_("TonquilModelStore"), variant_(variant), directory_(std::move(directory)),
      computeUnits_(computeUnits) {}

TonquilModelStore::ModelPtr TonquilModelStore::load(const fs::path& folder, const std::string& file) const {
    const fs::path path = folder / file;
    std::error_code error;
    if (!fs::exists(path, error))
        throw TonquilError::modelFileNotFound(file);
    try {
        return platform::neural::Model::load(path, {.computeUnits = computeUnits_});
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        throw TonquilError::corruptedModel(file, failure.what());
    }
}

void TonquilModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (encoder_)
            return;
    }
    const fs::path folder = TonquilResourceDownloader::ensureModels(variant_, directory_, nullptr, stop);
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = folder;
    }
    ModelPtr encoder = load(folder, std::string(ModelNames::Tonquil::encoderFile));
    std::lock_guard lock(mutex_);
    encoder_ = std::move(encoder);
    logger_.info("Tonquil " + std::string(platform::toString(variant_)) + " encoder loaded from " +
                 folder.string());
}

TonquilModelStore::ModelPtr TonquilModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoder_)
        throw TonquilError::notInitialized();
    return encoder_;
}

TonquilModelStore::Synthesizer TonquilModelStore::synthesizer(int frames) {
    const auto bucket =
        std::ranges::find_if(TonquilConstants::frameBuckets, [&](int b) { return b >= frames; });
    if (bucket == TonquilConstants::frameBuckets.end())
        throw TonquilError::durationOverflow(frames, TonquilConstants::maxFrames);
    // The lock is held through the load so that one bucket is never loaded twice.
    std::lock_guard lock(mutex_);
    if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end())
        return {found->second, *bucket};
    if (!repoDirectory_)
        throw TonquilError::notInitialized();
    ModelPtr model = load(*repoDirectory_, ModelNames::Tonquil::synthesizerFile(*bucket));
    bucketModels_[*bucket] = model;
    logger_.info("Tonquil " + std::string(platform::toString(variant_)) + " synthesizer bucket f" +
                 std::to_string(*bucket) + " loaded");
    return {model, *bucket};
}

void TonquilModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoder_.reset();
    bucketModels_.clear();
}

} // namespace corvenna
