#include "engine/foundation/asr_error.h"

#include "platform/error.h"

namespace corvenna {
namespace {

std::string describe(const std::exception_ptr& error) {
    return platform::describe(error, "Unknown error");
}

} // namespace

ASRError::ASRError(Kind kind, const std::string& message, std::string detail, std::filesystem::path file,
                   std::exception_ptr underlying)
    : Error(message), kind_(kind), detail_(std::move(detail)), file_(std::move(file)),
      underlying_(std::move(underlying)) {}

ASRError ASRError::processingFailed(const std::string& message) {
    return {Kind::processingFailed, "ASR processing failed: " + message, message};
}

ASRError ASRError::unsupportedPlatform(const std::string& message) {
    return {Kind::unsupportedPlatform, message, message};
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
    return {Kind::streamingConversionFailed,
            "Streaming audio conversion failed: " + describe(underlying),
            {},
            {},
            underlying};
}

ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, std::exception_ptr underlying) {
    return {Kind::fileAccessFailed,
            "Failed to access audio file at " + file.string() + ": " + describe(underlying),
            {},
            file,
            underlying};
}

ASRError ASRError::encoderInstantiationFailed(const std::string& message) {
    return {Kind::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message,
            message};
}

ASRError ASRError::notInitialized() {
    return {Kind::notInitialized, "AsrManager not initialized. Call initialize() first."};
}

ASRError ASRError::invalidAudioData() {
    return {Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}

ASRError ASRError::modelLoadFailed() {
    return {Kind::modelLoadFailed, "Failed to load Parakeet CoreML models."};
}

ASRError ASRError::modelCompilationFailed() {
    return {Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts."};
}

} // namespace corvenna
