#pragma once

#include "engine/foundation/corvenna_error.h"

#include <string>

namespace corvenna {

// The offline diarizer's own failures; what() is the description ("Processing failed: ..." and so on).
class OfflineDiarizationError : public Error {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected
    };

    static OfflineDiarizationError modelNotLoaded(const std::string& what) {
        return {Kind::modelNotLoaded, what};
    }
    static OfflineDiarizationError invalidConfiguration(const std::string& what) {
        return {Kind::invalidConfiguration, what};
    }
    static OfflineDiarizationError invalidBatchSize(const std::string& what) {
        return {Kind::invalidBatchSize, what};
    }
    static OfflineDiarizationError processingFailed(const std::string& what) {
        return {Kind::processingFailed, what};
    }
    static OfflineDiarizationError exportFailed(const std::string& what) {
        return {Kind::exportFailed, what};
    }
    static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }

    static std::string description(Kind kind, const std::string& payload);

private:
    OfflineDiarizationError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
};

} // namespace corvenna
