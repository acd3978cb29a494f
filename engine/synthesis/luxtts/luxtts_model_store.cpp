#include "engine/synthesis/luxtts/luxtts_model_store.h"

#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_resource_downloader.h"

#include <chrono>
#include <cstdio>

namespace corvenna {

LuxTtsModelStore::LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                                   std::optional<ComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride) {}

LuxTtsModelStore::ComputeUnits LuxTtsModelStore::encoderComputeUnits() const {
    if (computeUnitsOverride_)
        return *computeUnitsOverride_;
    return variant_ == ModelNames::LuxTts::aneVariant ? ComputeUnits::cpuAndNeuralEngine
                                                      : ComputeUnits::cpuAndGPU;
}

LuxTtsModelStore::ComputeUnits LuxTtsModelStore::vocoderComputeUnits() const {
    return computeUnitsOverride_.value_or(ComputeUnits::cpuAndGPU);
}

std::shared_ptr<platform::neural::Model> LuxTtsModelStore::loadModel(const std::filesystem::path& repoDir,
                                                                     const std::string& fileName,
                                                                     ComputeUnits units) const {
    const auto path = repoDir / fileName;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw LuxTtsError::modelFileNotFound(fileName);
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = units;
    std::shared_ptr<platform::neural::Model> model;
    try {
        model = platform::neural::Model::load(path, configuration);
    } catch (const std::exception& failure) {
        throw LuxTtsError::corruptedModel(fileName, failure.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void LuxTtsModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (textEncoderModel_)
            return;
    }
    const auto repoDir = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, stop);
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = repoDir;
    }
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repoDir.string() + "…");
    const auto started = std::chrono::steady_clock::now();
    const auto units = encoderComputeUnits();
    auto encoder = loadModel(repoDir, ModelNames::LuxTts::textEncoderFile(variant_), units);
    {
        std::lock_guard lock(mutex_);
        textEncoderModel_ = encoder;
    }
    auto decoder = loadModel(repoDir, ModelNames::LuxTts::fmDecoderFile(variant_), units);
    {
        std::lock_guard lock(mutex_);
        fmDecoderModel_ = decoder;
    }
    auto tokenizer = std::make_shared<const LuxTtsTokenizer>(repoDir / ModelNames::LuxTts::tokensFile);
    {
        std::lock_guard lock(mutex_);
        loadedTokenizer_ = std::move(tokenizer);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    logger_.info(std::string("LuxTTS models loaded in ") + elapsed + "s");
}

std::shared_ptr<platform::neural::Model> LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_)
        throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

std::shared_ptr<platform::neural::Model> LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoderModel_)
        throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!loadedTokenizer_)
        throw LuxTtsError::notInitialized();
    return loadedTokenizer_;
}

std::shared_ptr<platform::neural::Model> LuxTtsModelStore::vocoder(int bucket) {
    std::filesystem::path repoDir;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end())
            return found->second;
        if (!repoDirectory_)
            throw LuxTtsError::notInitialized();
        repoDir = *repoDirectory_;
    }
    const std::string fileName(bucket == 282 ? ModelNames::LuxTts::vocoder282File
                                             : ModelNames::LuxTts::vocoder555File);
    auto model = loadModel(repoDir, fileName, vocoderComputeUnits());
    std::lock_guard lock(mutex_);
    // A call that loaded the same bucket meanwhile keeps its model: every caller gets one model per bucket.
    return vocoderModels_.emplace(bucket, std::move(model)).first->second;
}

void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    loadedTokenizer_.reset();
    vocoderModels_.clear();
}

std::optional<std::filesystem::path> LuxTtsModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

} // namespace corvenna
