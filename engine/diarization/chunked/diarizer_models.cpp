#include "engine/diarization/chunked/diarizer_models.h"

#include "engine/diarization/common/ci_model_configuration.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/diarizer_error.h"
#include "engine/foundation/elapsed_seconds.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/models/repo.h"

#include <chrono>

namespace corvenna {
namespace {

namespace neural = platform::neural;

} // namespace

ModelNameSet DiarizerModels::requiredModelNames() {
    return ModelNames::Diarizer::requiredModels();
}

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

neural::ModelConfiguration DiarizerModels::defaultConfiguration(std::optional<bool> ci) {
    return ciAwareModelConfiguration(ci);
}

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path>& to,
                                        const std::optional<neural::ModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler,
                                        std::stop_token stop) {
    const AppLogger logger("DiarizerModels");
    logger.info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    const auto folder = to.value_or(defaultModelsDirectory());
    const auto units = configuration.value_or(defaultConfiguration()).computeUnits;
    std::vector<std::string> names;
    for (const auto& name : requiredModelNames())
        names.emplace_back(name);
    // Whatever the folder's own name, the models go to the repository's folder beside it.
    const auto modelsRoot = folder.parent_path();
    const auto loaded = ModelHub::loadModels(Repo::diarizer, names, modelsRoot, units, std::nullopt,
                                             DownloadConfig::defaults(), progressHandler, stop);
    const auto segmentation = loaded.find(ModelNames::Diarizer::segmentationFile);
    const auto embedding = loaded.find(ModelNames::Diarizer::embeddingFile);
    if (segmentation == loaded.end() || embedding == loaded.end() || !segmentation->second ||
        !embedding->second)
        throw DiarizerError::modelDownloadFailed();
    return {segmentation->second, embedding->second, secondsSince(start)};
}

DiarizerModels DiarizerModels::load(const std::optional<std::filesystem::path>& from,
                                    const std::optional<neural::ModelConfiguration>& configuration,
                                    const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return download(from, configuration, progressHandler, std::move(stop));
}

DiarizerModels
DiarizerModels::downloadIfNeeded(const std::optional<std::filesystem::path>& to,
                                 const std::optional<neural::ModelConfiguration>& configuration,
                                 const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return download(to, configuration, progressHandler, std::move(stop));
}

DiarizerModels DiarizerModels::load(const std::filesystem::path& localSegmentationModel,
                                    const std::filesystem::path& localEmbeddingModel,
                                    const std::optional<neural::ModelConfiguration>& configuration) {
    const AppLogger logger("DiarizerModels");
    logger.info("Loading predownloaded models");
    const auto chosen = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    auto segmentation = neural::Model::load(localSegmentationModel, chosen);
    auto embedding = neural::Model::load(localEmbeddingModel, chosen);
    return {std::move(segmentation), std::move(embedding), secondsSince(start)};
}

} // namespace corvenna
