#pragma once

#include "engine/foundation/corvenna_error.h"

#include <exception>
#include <filesystem>
#include <string>

namespace corvenna {

// The error of the recognisers and of several other engines; what() is the message of its kind.
class ASRError : public Error {
public:
    enum class Kind {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    // "ASR processing failed: " and the message.
    static ASRError processingFailed(const std::string& message);
    // The message itself.
    static ASRError unsupportedPlatform(const std::string& message);
    // "Streaming audio conversion failed: " and the underlying error's message.
    static ASRError streamingConversionFailed(std::exception_ptr underlying);
    // "Failed to access audio file at <path>: " and the underlying error's message.
    static ASRError fileAccessFailed(const std::filesystem::path& file, std::exception_ptr underlying);
    // "Encoder ANE program failed to instantiate: " and the message.
    static ASRError encoderInstantiationFailed(const std::string& message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Kind kind() const noexcept { return kind_; }
    // The text the kind carries (processingFailed, unsupportedPlatform, encoderInstantiationFailed).
    const std::string& detail() const noexcept { return detail_; }
    // The file of fileAccessFailed.
    const std::filesystem::path& file() const noexcept { return file_; }
    // The wrapped error of streamingConversionFailed and fileAccessFailed; null otherwise.
    const std::exception_ptr& underlying() const noexcept { return underlying_; }

private:
    ASRError(Kind kind, const std::string& message, std::string detail = {}, std::filesystem::path file = {},
             std::exception_ptr underlying = nullptr);

    Kind kind_;
    std::string detail_;
    std::filesystem::path file_;
    std::exception_ptr underlying_;
};

} // namespace corvenna
