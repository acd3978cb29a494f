#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <string>

namespace corvenna {

// The errors of the Plinset engine; what() is the description.
class PlinsetError : public Error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    // "Plinset model download failed: <message>"
    static PlinsetError downloadFailed(const std::string& message);
    // "Plinset model file not found: <name>"
    static PlinsetError modelFileNotFound(const std::string& name);
    // "Plinset model <name> failed to load: <underlying>"
    static PlinsetError corruptedModel(const std::string& name, const std::string& underlying);
    // "Plinset does not support compute units <name>: the LSTMs abort on the GPU. Use .cpuOnly or
    // .cpuAndNeuralEngine."
    static PlinsetError unsupportedComputeUnits(const std::string& name);
    // "Plinset input processing failed: <message>"
    static PlinsetError inputProcessingFailed(const std::string& message);
    // "Predicted duration <frames> frames exceeds the model limit (<maxFrames>); shorten the input."
    static PlinsetError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    // "Plinset CoreML prediction failed: <message>"
    static PlinsetError predictionFailed(const std::string& message);
    // "Plinset backend is not initialized; call initialize() first."
    static PlinsetError notInitialized();

    Kind kind() const noexcept { return kind_; }

private:
    PlinsetError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

} // namespace corvenna
