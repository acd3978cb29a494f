#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <string>

namespace corvenna {

// The error of the compact Tonquil engine; what() is the English description.
class TonquilError : public Error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static TonquilError downloadFailed(std::string message);
    static TonquilError modelFileNotFound(std::string fileName);
    static TonquilError corruptedModel(std::string fileName, std::string underlying);
    static TonquilError phonemizationFailed(std::string message);
    static TonquilError inputProcessingFailed(std::string message);
    static TonquilError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static TonquilError predictionFailed(std::string message);
    static TonquilError notInitialized();

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; } // the message or file name the case carries
    std::int64_t frames() const noexcept { return frames_; }

private:
    TonquilError(Kind kind, std::string description, std::string text, std::int64_t frames = 0);

    Kind kind_;
    std::string text_;
    std::int64_t frames_;
};

} // namespace corvenna
