#include "engine/asr/batch/asr_models_error.h"

namespace corvenna {

AsrModelsError::AsrModelsError(Kind kind, const std::string& message, std::string detail,
                               std::filesystem::path path)
    : Error(message), kind_(kind), detail_(std::move(detail)), path_(std::move(path)) {}

AsrModelsError AsrModelsError::modelNotFound(const std::string& name, const std::filesystem::path& path) {
    return {Kind::modelNotFound, "ASR model '" + name + "' not found at: " + path.string(), name, path};
}

AsrModelsError AsrModelsError::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "Failed to download ASR models: " + message, message};
}

AsrModelsError AsrModelsError::loadingFailed(const std::string& message) {
    return {Kind::loadingFailed, "Failed to load ASR models: " + message, message};
}

AsrModelsError AsrModelsError::modelCompilationFailed(const std::string& message) {
    return {Kind::modelCompilationFailed,
            "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.",
            message};
}

} // namespace corvenna
