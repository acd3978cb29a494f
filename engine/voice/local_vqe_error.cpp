#include "engine/voice/local_vqe_error.h"

namespace corvenna {

LocalVqeError LocalVqeError::modelLoadingFailed(const std::string& message) {
    return {Kind::modelLoadingFailed, "Failed to load LocalVQE model: " + message, message};
}

LocalVqeError LocalVqeError::lengthMismatch(std::int64_t mic, std::int64_t reference) {
    return {Kind::lengthMismatch,
            "LocalVQE mic (" + std::to_string(mic) + ") and reference (" + std::to_string(reference) +
                ") sample counts differ",
            {},
            mic,
            reference};
}

LocalVqeError LocalVqeError::modelProcessingFailed(const std::string& message) {
    return {Kind::modelProcessingFailed, "LocalVQE processing failed: " + message, message};
}

LocalVqeError LocalVqeError::notInitialized() {
    return {Kind::notInitialized, "LocalVQE not initialized"};
}

} // namespace corvenna
