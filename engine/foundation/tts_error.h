#pragma once

#include "engine/foundation/corvenna_error.h"

#include <string>

namespace corvenna {

// The common error of the synthesis engines; what() is the description.
class TTSError : public Error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(std::string detail) { return {Kind::downloadFailed, std::move(detail)}; }
    static TTSError corruptedModel(std::string model) { return {Kind::corruptedModel, std::move(model)}; }
    static TTSError modelNotFound(std::string model) { return {Kind::modelNotFound, std::move(model)}; }
    static TTSError processingFailed(std::string detail) {
        return {Kind::processingFailed, std::move(detail)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; } // the text the case carries

    // "Download failed: …", "Model … is corrupted", "Model … not found", "Processing failed: …".
    static std::string description(Kind kind, const std::string& detail);

protected:
    TTSError(Kind kind, std::string detail); // for the engines' own error types, which share the texts

private:
    Kind kind_;
    std::string detail_;
};

} // namespace corvenna
