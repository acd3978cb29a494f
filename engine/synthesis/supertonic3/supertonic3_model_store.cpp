#include "engine/synthesis/supertonic3/supertonic3_model_store.h"

#include "engine/foundation/number_text.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "engine/synthesis/supertonic3/supertonic3_resource_downloader.h"
#include "platform/error.h"

#include <chrono>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Supertonic3;
using platform::neural::ComputeUnits;

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits,
                                             Supertonic3VectorEstimator option)
    : directory_(std::move(directory)), computeUnits_(computeUnits), option_(option) {}

std::shared_ptr<Supertonic3ModelStore::Model> Supertonic3ModelStore::loadModel(const fs::path& repoDir,
                                                                               const std::string& fileName,
                                                                               ComputeUnits units) const {
    const fs::path file = repoDir / fileName;
    if (!itemExists(file))
        throw Supertonic3Error::modelFileNotFound(fileName);
    std::shared_ptr<Model> model;
    try {
        platform::neural::ModelConfiguration configuration;
        configuration.computeUnits = units;
        model = Model::load(file, configuration);
    } catch (...) {
        throw Supertonic3Error::corruptedModel(fileName,
                                               platform::describe(std::current_exception(), "unknown error"));
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void Supertonic3ModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (textEncoderModel_)
            return;
    }
    const std::optional<std::string> variant = option_.downloadVariant();
    const fs::path folder = Supertonic3ResourceDownloader::ensureModels(directory_, variant, nullptr, stop);
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = folder;
    }
    const fs::path settings = folder / Names::configFile;
    if (itemExists(settings)) {
        try {
            const Supertonic3Config config = Supertonic3Config::load(settings);
            std::lock_guard lock(mutex_);
            config_ = config;
        } catch (...) {
            logger_.warning("Failed to decode tts.json (" +
                            platform::describe(std::current_exception(), "unknown error") +
                            "); using compile-time defaults");
        }
    }
    logger_.info("Loading Supertonic-3 CoreML models from " + folder.string() + "…");
    const auto started = std::chrono::steady_clock::now();
    const auto assign = [this](std::shared_ptr<Model> Supertonic3ModelStore::*field,
                               std::shared_ptr<Model> model) {
        std::lock_guard lock(mutex_);
        this->*field = std::move(model);
    };
    assign(&Supertonic3ModelStore::textEncoderModel_,
           loadModel(folder, std::string(Names::textEncoderFile), computeUnits_));
    assign(&Supertonic3ModelStore::durationPredictorModel_,
           loadModel(folder, std::string(Names::durationPredictorFile), computeUnits_));
    assign(&Supertonic3ModelStore::vocoderModel_,
           loadModel(folder, std::string(Names::vocoderFile), computeUnits_));
    const bool cpuOnly = computeUnits_ == ComputeUnits::cpuOnly;
    switch (option_.kind()) {
    case Supertonic3VectorEstimator::Kind::dynamic:
        assign(
            &Supertonic3ModelStore::vectorEstimatorModel_,
            loadModel(folder,
                      Names::vectorEstimatorFile(platform::toString(*option_.quantization()), std::nullopt),
                      cpuOnly ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndGPU));
        break;
    case Supertonic3VectorEstimator::Kind::fp16Dynamic:
        assign(&Supertonic3ModelStore::vectorEstimatorModel_,
               loadModel(folder, Names::vectorEstimatorFile(), computeUnits_));
        break;
    case Supertonic3VectorEstimator::Kind::aneBucketed:
        break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger_.info("Supertonic-3 models loaded in " + number_text::fixed(seconds, 2) + "s");
}

std::shared_ptr<Supertonic3ModelStore::Model>
Supertonic3ModelStore::loaded(const std::shared_ptr<Model> Supertonic3ModelStore::*field) const {
    std::lock_guard lock(mutex_);
    if (!(this->*field))
        throw Supertonic3Error::notInitialized();
    return this->*field;
}

std::shared_ptr<Supertonic3ModelStore::Model> Supertonic3ModelStore::textEncoder() const {
    return loaded(&Supertonic3ModelStore::textEncoderModel_);
}

std::shared_ptr<Supertonic3ModelStore::Model> Supertonic3ModelStore::durationPredictor() const {
    return loaded(&Supertonic3ModelStore::durationPredictorModel_);
}

std::shared_ptr<Supertonic3ModelStore::Model> Supertonic3ModelStore::vocoder() const {
    return loaded(&Supertonic3ModelStore::vocoderModel_);
}

Supertonic3ModelStore::Estimator Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
    if (option_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed)
        return {loaded(&Supertonic3ModelStore::vectorEstimatorModel_), latentLength};
    std::optional<int> bucket;
    for (const int candidate : Names::aneBuckets) {
        if (!bucket && candidate >= latentLength)
            bucket = candidate;
    }
    if (!bucket)
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator",
            "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                std::to_string(Names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end())
            return {found->second, *bucket};
        if (!repoDirectory_)
            throw Supertonic3Error::notInitialized();
        folder = *repoDirectory_;
    }
    const auto units =
        computeUnits_ == ComputeUnits::cpuOnly ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
    auto model = loadModel(
        folder, Names::vectorEstimatorFile(platform::toString(*option_.quantization()), *bucket), units);
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) // unloaded while the bucket loaded
        throw Supertonic3Error::notInitialized();
    // A load that ran at the same time may have recorded the bucket first: keep one model per bucket.
    const auto [entry, inserted] = bucketModels_.emplace(*bucket, std::move(model));
    return {entry->second, *bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_)
        throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    return repoDir() / Names::unicodeIndexerFile;
}

std::optional<fs::path> Supertonic3ModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
    vocoderModel_.reset();
}

} // namespace corvenna
