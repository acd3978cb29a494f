#pragma once

#include "engine/foundation/corvenna_error.h"

#include <string>

namespace corvenna {

// The error of the diarizers (and of the aligned-memory utilities they use); what() is the description.
class DiarizerError : public Error {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    static DiarizerError processingFailed(std::string detail) {
        return {Kind::processingFailed, std::move(detail)};
    }
    static DiarizerError notInitialized() { return {Kind::notInitialized, {}}; }
    static DiarizerError modelDownloadFailed() { return {Kind::modelDownloadFailed, {}}; }
    static DiarizerError modelCompilationFailed() { return {Kind::modelCompilationFailed, {}}; }
    static DiarizerError embeddingExtractionFailed() { return {Kind::embeddingExtractionFailed, {}}; }
    static DiarizerError invalidAudioData() { return {Kind::invalidAudioData, {}}; }
    static DiarizerError memoryAllocationFailed() { return {Kind::memoryAllocationFailed, {}}; }
    static DiarizerError invalidArrayBounds() { return {Kind::invalidArrayBounds, {}}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; } // the text processingFailed carries

    static std::string description(Kind kind, const std::string& detail);

private:
    DiarizerError(Kind kind, std::string detail);

    Kind kind_;
    std::string detail_;
};

} // namespace corvenna
