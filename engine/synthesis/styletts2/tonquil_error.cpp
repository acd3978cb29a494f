#include "engine/synthesis/styletts2/tonquil_error.h"

#include <utility>

namespace corvenna {

TonquilError::TonquilError(Kind kind, std::string description, std::string text, std::int64_t frames)
    : Error(description), kind_(kind), text_(std::move(text)), frames_(frames) {}

TonquilError TonquilError::downloadFailed(std::string message) {
    return {Kind::downloadFailed, "Tonquil model download failed: " + message, message};
}
TonquilError TonquilError::modelFileNotFound(std::string fileName) {
    return {Kind::modelFileNotFound, "Tonquil model file not found: " + fileName, fileName};
}
TonquilError TonquilError::corruptedModel(std::string fileName, std::string underlying) {
    return {Kind::corruptedModel, "Tonquil model " + fileName + " failed to load: " + underlying, fileName};
}
TonquilError TonquilError::phonemizationFailed(std::string message) {
    return {Kind::phonemizationFailed, "Tonquil phonemization failed: " + message, message};
}
TonquilError TonquilError::inputProcessingFailed(std::string message) {
    return {Kind::inputProcessingFailed, "Tonquil input processing failed: " + message, message};
}
TonquilError TonquilError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    return {Kind::durationOverflow,
            "Predicted duration " + std::to_string(frames) + " frames exceeds the largest bucket (" +
                std::to_string(maxFrames) + "); shorten the input chunk.",
            {},
            frames};
}
TonquilError TonquilError::predictionFailed(std::string message) {
    return {Kind::predictionFailed, "Tonquil CoreML prediction failed: " + message, message};
}
TonquilError TonquilError::notInitialized() {
    return {Kind::notInitialized, "Tonquil backend is not initialized; call initialize() first.", {}};
}

} // namespace corvenna
