#include "engine/synthesis/plinset/plinset_error.h"

namespace corvenna {

PlinsetError PlinsetError::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "Plinset model download failed: " + message};
}

PlinsetError PlinsetError::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, "Plinset model file not found: " + name};
}

PlinsetError PlinsetError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "Plinset model " + name + " failed to load: " + underlying};
}

PlinsetError PlinsetError::unsupportedComputeUnits(const std::string& name) {
    return {Kind::unsupportedComputeUnits,
            "Plinset does not support compute units " + name +
                ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine."};
}

PlinsetError PlinsetError::inputProcessingFailed(const std::string& message) {
    return {Kind::inputProcessingFailed, "Plinset input processing failed: " + message};
}

PlinsetError PlinsetError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    return {Kind::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                        " frames exceeds the model limit (" + std::to_string(maxFrames) +
                                        "); shorten the input."};
}

PlinsetError PlinsetError::predictionFailed(const std::string& message) {
    return {Kind::predictionFailed, "Plinset CoreML prediction failed: " + message};
}

PlinsetError PlinsetError::notInitialized() {
    return {Kind::notInitialized, "Plinset backend is not initialized; call initialize() first."};
}

} // namespace corvenna
