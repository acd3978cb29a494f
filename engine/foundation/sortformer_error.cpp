#include "engine/foundation/sortformer_error.h"

namespace corvenna {
namespace {

std::string describe(SortformerError::Kind kind, const std::string& message) {
    using Kind = SortformerError::Kind;
    switch (kind) {
    case Kind::modelLoadFailed:
        return "Failed to load Sortformer model: " + message;
    case Kind::preprocessorFailed:
        return "Preprocessor failed: " + message;
    case Kind::inferenceFailed:
        return "Inference failed: " + message;
    case Kind::invalidState:
        return "Invalid state: " + message;
    case Kind::configurationError:
        return "Configuration error: " + message;
    case Kind::insufficientChunkLength:
        return "Insufficient chunk length: " + message;
    case Kind::insufficientPredsLength:
        return "Insufficient preds length: " + message;
    case Kind::notInitialized:
        return "Sortformer diarizer not initialized. Call initialize() first.";
    case Kind::invalidAudioData:
        return "Invalid audio data provided.";
    }
    return message;
}

} // namespace

SortformerError::SortformerError(Kind kind, std::string message)
    : Error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

SortformerError SortformerError::modelLoadFailed(const std::string& message) {
    return {Kind::modelLoadFailed, message};
}
SortformerError SortformerError::preprocessorFailed(const std::string& message) {
    return {Kind::preprocessorFailed, message};
}
SortformerError SortformerError::inferenceFailed(const std::string& message) {
    return {Kind::inferenceFailed, message};
}
SortformerError SortformerError::invalidState(const std::string& message) {
    return {Kind::invalidState, message};
}
SortformerError SortformerError::configurationError(const std::string& message) {
    return {Kind::configurationError, message};
}
SortformerError SortformerError::insufficientChunkLength(const std::string& message) {
    return {Kind::insufficientChunkLength, message};
}
SortformerError SortformerError::insufficientPredsLength(const std::string& message) {
    return {Kind::insufficientPredsLength, message};
}
SortformerError SortformerError::notInitialized() {
    return {Kind::notInitialized, {}};
}
SortformerError SortformerError::invalidAudioData() {
    return {Kind::invalidAudioData, {}};
}

} // namespace corvenna
