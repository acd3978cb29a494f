#include "engine/diarization/offline/offline_diarization_error.h"

namespace corvenna {

std::string OfflineDiarizationError::description(Kind kind, const std::string& payload) {
    switch (kind) {
    case Kind::modelNotLoaded:
        return "Model not loaded: " + payload;
    case Kind::invalidConfiguration:
        return "Invalid configuration: " + payload;
    case Kind::invalidBatchSize:
        return "Invalid batch size: " + payload;
    case Kind::processingFailed:
        return "Processing failed: " + payload;
    case Kind::exportFailed:
        return "Failed to export data: " + payload;
    case Kind::noSpeechDetected:
        return "No speech detected in audio";
    }
    return payload;
}

OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string payload)
    : Error(description(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

} // namespace corvenna
