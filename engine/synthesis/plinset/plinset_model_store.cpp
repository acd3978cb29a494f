#include "engine/synthesis/plinset/plinset_model_store.h"

#include "engine/foundation/tts_cache_directory.h"
#include "engine/models/model_hub.h"
#include "engine/models/synthesis_model_names.h"
#include "engine/synthesis/plinset/plinset_error.h"
#include "platform/error.h"
#include "platform/task.h"

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Plinset;
using platform::neural::ComputeUnits;

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string currentError() {
    return platform::describe(std::current_exception(), "unknown error");
}

} // namespace

PlinsetModelStore::PlinsetModelStore(PlinsetVariant variant, std::optional<fs::path> directory,
                                     ComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

fs::path PlinsetModelStore::ensureModels(std::stop_token stop) const {
    fs::path base;
    if (directory_) {
        base = *directory_;
    } else {
        base = TtsCacheDirectory::ensure() / "Models";
        if (!itemExists(base))
            fs::create_directories(base);
    }
    const Repo repo = PlinsetVariants::repo(variant_);
    const fs::path repoDir = base / folderName(repo);
    bool cached = true;
    for (const std::string& name : Names::requiredModels())
        cached = cached && itemExists(repoDir / name);
    if (cached)
        return repoDir;
    logger_.info("Downloading Plinset " + std::string(platform::toString(variant_)) +
                 " CoreML models from HuggingFace…");
    try {
        ModelHub::download(repo, base, std::nullopt, {}, DownloadConfig::defaults(), nullptr, nullptr, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        throw PlinsetError::downloadFailed(currentError());
    }
    return repoDir;
}

std::shared_ptr<PlinsetModelStore::Model> PlinsetModelStore::loadModel(const fs::path& repoDir,
                                                                       std::string_view fileName) const {
    const fs::path file = repoDir / fileName;
    if (!itemExists(file))
        throw PlinsetError::modelFileNotFound(std::string(fileName));
    try {
        platform::neural::ModelConfiguration configuration;
        configuration.computeUnits = computeUnits_;
        return Model::load(file, configuration);
    } catch (...) {
        throw PlinsetError::corruptedModel(std::string(fileName), currentError());
    }
}

void PlinsetModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (textModel_ && acousticModel_ && vocab_)
            return;
    }
    if (computeUnits_ != ComputeUnits::cpuOnly && computeUnits_ != ComputeUnits::cpuAndNeuralEngine) {
        const std::string_view name = platform::toString(computeUnits_);
        throw PlinsetError::unsupportedComputeUnits(name.empty() ? "unknown" : std::string(name));
    }
    const fs::path repoDir = ensureModels(stop);
    auto text = loadModel(repoDir, Names::textFile);
    {
        std::lock_guard lock(mutex_);
        textModel_ = text;
    }
    auto acoustic = loadModel(repoDir, Names::acousticFile);
    {
        std::lock_guard lock(mutex_);
        acousticModel_ = acoustic;
    }
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(repoDir / Names::vocabFile));
    } catch (...) {
        throw PlinsetError::modelFileNotFound("vocab.json: " + currentError());
    }
    {
        std::lock_guard lock(mutex_);
        vocab_ = vocab;
    }
    logger_.info("Plinset " + std::string(platform::toString(variant_)) + " loaded from " + repoDir.string() +
                 " (" + std::string(platform::toString(computeUnits_)) + ")");
}

PlinsetModelStore::Models PlinsetModelStore::models() const {
    std::lock_guard lock(mutex_);
    if (!textModel_ || !acousticModel_)
        throw PlinsetError::notInitialized();
    return {textModel_, acousticModel_};
}

std::shared_ptr<const KokoroAneVocab> PlinsetModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_)
        throw PlinsetError::notInitialized();
    return vocab_;
}

void PlinsetModelStore::unload() {
    std::lock_guard lock(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

} // namespace corvenna
