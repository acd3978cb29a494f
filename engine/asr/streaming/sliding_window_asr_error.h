#pragma once

#include "engine/foundation/audio_source.h"
#include "engine/foundation/corvenna_error.h"

#include <exception>
#include <string>

namespace corvenna {

// The sliding-window recogniser's errors; what() is the description.
class SlidingWindowAsrError : public Error {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    // "A stream already exists for source: " and the source's name.
    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    // "Audio buffer processing failed: " and the underlying error's message.
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
    // "Audio conversion failed: " and the underlying error's message.
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
    // "Model processing failed: " and the underlying error's message.
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
    // "Invalid configuration: " and the message.
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const noexcept { return kind_; }
    const std::exception_ptr& underlying() const noexcept { return underlying_; }
    // The case and its payload, as recovery logs write the error: "modelProcessingFailed(<message>)".
    std::string debugDescription() const;

private:
    SlidingWindowAsrError(Kind kind, const std::string& message, std::string payload = {},
                          std::exception_ptr underlying = nullptr);

    Kind kind_;
    std::string payload_;
    std::exception_ptr underlying_;
};

} // namespace corvenna
