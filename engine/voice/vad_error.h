#pragma once

#include "engine/foundation/corvenna_error.h"

#include <string>

namespace corvenna {

// The Silero detector's error; what() is the description of its kind.
class VadError : public Error {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

    // "Model processing failed: " and the message.
    static VadError modelProcessingFailed(const std::string& message);
    // "VAD system not initialized"
    static VadError notInitialized();
    // "Failed to load VAD model"
    static VadError modelLoadingFailed();

    Kind kind() const noexcept { return kind_; }
    // The message of modelProcessingFailed; empty otherwise.
    const std::string& detail() const noexcept { return detail_; }

private:
    VadError(Kind kind, const std::string& description, std::string detail = {})
        : Error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

} // namespace corvenna
