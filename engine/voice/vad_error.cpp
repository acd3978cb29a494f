#include "engine/voice/vad_error.h"

namespace corvenna {

VadError VadError::modelProcessingFailed(const std::string& message) {
    return {Kind::modelProcessingFailed, "Model processing failed: " + message, message};
}

VadError VadError::notInitialized() {
    return {Kind::notInitialized, "VAD system not initialized"};
}

VadError VadError::modelLoadingFailed() {
    return {Kind::modelLoadingFailed, "Failed to load VAD model"};
}

} // namespace corvenna
