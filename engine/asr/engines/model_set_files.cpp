#include "engine/asr/engines/model_set_files.h"

#include "engine/foundation/asr_error.h"
#include "engine/foundation/compiled_model_loader.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_cache.h"
#include "engine/models/model_hub.h"
#include "platform/file_removal.h"

#include <string>

namespace corvenna {

std::filesystem::path downloadModelSet(Repo repo, std::string_view label, const ModelNameSet& requiredFiles,
                                       std::optional<std::string_view> variant, bool force,
                                       const AppLogger& logger,
                                       const DownloadProgressHandler& progressHandler, std::stop_token stop,
                                       std::string_view detail) {
    const auto root = MLModelConfigurationUtils::defaultModelsDirectory();
    const auto folder = root / folderName(repo);
    if (force) {
        platform::removeAllIgnoringErrors(folder);
    } else if (ModelCache::incompleteFiles(folder, requiredFiles).empty()) {
        logger.info(std::string(label) + " models already present at: " + folder.string());
        return folder;
    }
    logger.info("Downloading " + std::string(label) + " models" + std::string(detail) +
                " from HuggingFace...");
    ModelHub::download(repo, root, variant, {}, DownloadConfig::defaults(), progressHandler, nullptr, stop);
    logger.info("Successfully downloaded " + std::string(label) + " models");
    return folder;
}

std::shared_ptr<platform::neural::Model> loadSetModel(std::string_view label, std::string_view name,
                                                      const std::filesystem::path& folder,
                                                      platform::neural::ComputeUnits units) {
    auto model = loadModelByBaseName(folder, name, MLModelConfigurationUtils::defaultConfiguration(units));
    if (!model)
        throw ASRError::processingFailed(std::string(label) + " model not found: " + std::string(name));
    return model;
}

} // namespace corvenna
