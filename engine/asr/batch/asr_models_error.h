#pragma once

#include "engine/foundation/corvenna_error.h"

#include <filesystem>
#include <string>

namespace corvenna {

// The error of the model-set loaders; what() is the description of its kind.
class AsrModelsError : public Error {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    // "ASR model '<name>' not found at: <path>".
    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& path);
    // "Failed to download ASR models: <message>".
    static AsrModelsError downloadFailed(const std::string& message);
    // "Failed to load ASR models: <message>".
    static AsrModelsError loadingFailed(const std::string& message);
    // "Failed to compile ASR models: <message>. Try deleting the models and re-downloading."
    static AsrModelsError modelCompilationFailed(const std::string& message);

    Kind kind() const noexcept { return kind_; }
    // The model or file name of modelNotFound, the message of the other kinds.
    const std::string& detail() const noexcept { return detail_; }
    // Where modelNotFound expected the file.
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    AsrModelsError(Kind kind, const std::string& message, std::string detail,
                   std::filesystem::path path = {});

    Kind kind_;
    std::string detail_;
    std::filesystem::path path_;
};

} // namespace corvenna
