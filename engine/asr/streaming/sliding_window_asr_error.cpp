#include "engine/asr/streaming/sliding_window_asr_error.h"

#include "platform/error.h"

#include <array>
#include <string_view>

namespace corvenna {
namespace {

std::string describe(const std::exception_ptr& error) {
    return platform::describe(error, "Unknown error");
}

constexpr std::array<std::string_view, 7> kCaseNames{"streamAlreadyExists",   "audioBufferProcessingFailed",
                                                     "audioConversionFailed", "modelProcessingFailed",
                                                     "invalidConfiguration",  "modelsNotLoaded",
                                                     "bufferOverflow"};

} // namespace

SlidingWindowAsrError::SlidingWindowAsrError(Kind kind, const std::string& message, std::string payload,
                                             std::exception_ptr underlying)
    : Error(message), kind_(kind), payload_(std::move(payload)), underlying_(std::move(underlying)) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    const std::string name(platform::toString(source));
    return {Kind::streamAlreadyExists, "A stream already exists for source: " + name, name};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
    const std::string message = describe(underlying);
    return {Kind::audioBufferProcessingFailed, "Audio buffer processing failed: " + message, message,
            std::move(underlying)};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
    const std::string message = describe(underlying);
    return {Kind::audioConversionFailed, "Audio conversion failed: " + message, message,
            std::move(underlying)};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
    const std::string message = describe(underlying);
    return {Kind::modelProcessingFailed, "Model processing failed: " + message, message,
            std::move(underlying)};
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    return {Kind::invalidConfiguration, "Invalid configuration: " + message, message};
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Kind::bufferOverflow, "Audio buffer overflow occurred"};
}

std::string SlidingWindowAsrError::debugDescription() const {
    std::string text(kCaseNames[static_cast<std::size_t>(kind_)]);
    if (!payload_.empty())
        text += "(" + payload_ + ")";
    return text;
}

} // namespace corvenna
