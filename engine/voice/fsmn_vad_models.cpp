#include "engine/voice/fsmn_vad_models.h"

#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/compiled_model_loader.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "platform/file_removal.h"

#include <system_error>

namespace corvenna {
namespace {

namespace Names = ModelNames::FsmnVad;
using platform::neural::ComputeUnits;

const AppLogger& logger() {
    static const AppLogger shared("FsmnVadModels");
    return shared;
}

bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::shared_ptr<platform::neural::Model> loadModel(std::string_view name, const std::filesystem::path& folder,
                                                   ComputeUnits units) {
    auto model = loadModelByBaseName(folder, name, MLModelConfigurationUtils::defaultConfiguration(units));
    if (!model)
        throw ASRError::processingFailed("FSMN-VAD model not found: " + std::string(name));
    return model;
}

} // namespace

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler,
                                             std::stop_token stop) {
    return load(download(false, progressHandler, stop));
}

std::filesystem::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler,
                                              std::stop_token stop) {
    const auto root = MLModelConfigurationUtils::defaultModelsDirectory();
    const auto folder = root / folderName(Repo::fsmnVad);
    if (force) {
        platform::removeAllIgnoringErrors(folder);
    } else if (modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaults(), progressHandler,
                       nullptr, stop);
    return folder;
}

FsmnVadModels FsmnVadModels::load(const std::filesystem::path& folder) {
    FsmnVadModels models;
    models.preprocessor = loadModel(Names::preprocessor, folder, ComputeUnits::cpuOnly);
    models.scorer = loadModel(Names::scorer, folder, ComputeUnits::cpuAndNeuralEngine);
    logger().info("Loaded FSMN-VAD models");
    return models;
}

bool FsmnVadModels::modelsExist(const std::filesystem::path& folder) {
    return present(folder / Names::preprocessorFile) && present(folder / Names::scorerFile);
}

} // namespace corvenna
