#include "engine/synthesis/styletts2/styletts2_model_store.h"

#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/styletts2/styletts2_constants.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_resource_downloader.h"
#include "platform/task.h"

#include <chrono>
#include <cstdio>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using platform::neural::ComputeUnits;
using Stage = StyleTTS2ModelStore::Stage;

constexpr Stage allStages[] = {Stage::textEncoder,       Stage::bert,
                               Stage::refEncoder,        Stage::fusedDiffusionSampler,
                               Stage::durationPredictor, Stage::fusedF0nHarSource,
                               Stage::decoderPre,        Stage::decoderUpsample};

// The units each stage asks for; the caller's cpuOnly overrides them all.
ComputeUnits preferredUnits(Stage stage) {
    switch (stage) {
    case Stage::bert:
    case Stage::fusedDiffusionSampler:
        return ComputeUnits::all;
    case Stage::refEncoder:
        return ComputeUnits::cpuAndGPU;
    case Stage::decoderPre:
        return ComputeUnits::cpuAndNeuralEngine;
    default:
        return ComputeUnits::cpuOnly;
    }
}

std::string_view bucketFile(Stage stage, int bucket) {
    namespace N = ModelNames::StyleTTS2;
    const bool bert = stage == Stage::bert;
    switch (bucket) {
    case 64:
        return bert ? N::bertT64File : N::fusedDiffusionSamplerT64File;
    case 128:
        return bert ? N::bertT128File : N::fusedDiffusionSamplerT128File;
    default:
        return bert ? N::bertT256File : N::fusedDiffusionSamplerT256File;
    }
}

} // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, ComputeUnits computeUnits)
    : logger_("StyleTTS2ModelStore"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

std::string_view StyleTTS2ModelStore::fileName(Stage stage) {
    namespace N = ModelNames::StyleTTS2;
    switch (stage) {
    case Stage::textEncoder:
        return N::textEncoderFile;
    case Stage::bert:
        return N::bertFile;
    case Stage::refEncoder:
        return N::refEncoderFile;
    case Stage::fusedDiffusionSampler:
        return N::fusedDiffusionSamplerFile;
    case Stage::durationPredictor:
        return N::durationPredictorFile;
    case Stage::fusedF0nHarSource:
        return N::fusedF0nHarSourceFile;
    case Stage::decoderPre:
        return N::decoderPreFile;
    case Stage::decoderUpsample:
        break;
    }
    return N::decoderUpsampleFile;
}

ComputeUnits StyleTTS2ModelStore::computeUnits(Stage stage) const {
    return computeUnits_ == ComputeUnits::cpuOnly ? ComputeUnits::cpuOnly : preferredUnits(stage);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::load(const fs::path& folder, std::string_view file,
                                                        ComputeUnits units) const {
    const fs::path path = folder / file;
    std::error_code error;
    if (!fs::exists(path, error)) // a link to nothing is no model either
        throw StyleTTS2Error::modelFileNotFound(std::string(file));
    ModelPtr model;
    try {
        model = platform::neural::Model::load(path, {.computeUnits = units});
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        throw StyleTTS2Error::corruptedModel(std::string(file), failure.what());
    }
    logger_.info("Loaded " + std::string(file));
    return model;
}

void StyleTTS2ModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (models_[0])
            return;
    }
    const fs::path repo = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, nullptr, stop);
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = repo;
    }
    logger_.info("Loading StyleTTS2 CoreML models from " + repo.string() + "…");
    const auto start = std::chrono::steady_clock::now();
    for (Stage stage : allStages) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        ModelPtr model = load(repo, fileName(stage), computeUnits(stage));
        std::lock_guard lock(mutex_);
        models_[static_cast<std::size_t>(stage)] = std::move(model);
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::model(Stage stage) const {
    std::lock_guard lock(mutex_);
    ModelPtr model = models_[static_cast<std::size_t>(stage)];
    if (!model)
        throw StyleTTS2Error::notInitialized();
    return model;
}

int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    for (int bucket : StyleTTS2Constants::bucketTokenSizes)
        if (bucket >= tokenCount)
            return bucket;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bertModel(int tokenCount, std::stop_token stop) {
    return bucketModel(Stage::bert, tokenCount, std::move(stop));
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::samplerModel(int tokenCount, std::stop_token stop) {
    return bucketModel(Stage::fusedDiffusionSampler, tokenCount, std::move(stop));
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bucketModel(Stage stage, int tokenCount,
                                                               std::stop_token stop) {
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
        return model(stage);
    const int bucket = resolveBucket(tokenCount);
    std::map<int, ModelPtr>& cache = stage == Stage::bert ? bucketBertModels_ : bucketSamplerModels_;
    fs::path repo;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = cache.find(bucket); found != cache.end())
            return found->second;
        if (!repoDirectory_)
            throw StyleTTS2Error::notInitialized();
        repo = *repoDirectory_;
    }
    StyleTTS2ResourceDownloader::ensureBucket(bucket, repo, stop);
    ModelPtr loaded = load(repo, bucketFile(stage, bucket), computeUnits(stage));
    std::lock_guard lock(mutex_);
    cache[bucket] = loaded;
    return loaded;
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_)
        throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    models_ = {};
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

} // namespace corvenna
