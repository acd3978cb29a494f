#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <string>

namespace corvenna {

// The one error the LuxTTS engine throws itself; what() is the fixed English description of its case.
class LuxTtsError : public Error {
public:
    // In declaration order.
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    static LuxTtsError downloadFailed(std::string message);
    static LuxTtsError modelFileNotFound(std::string message);
    static LuxTtsError corruptedModel(std::string modelName, std::string underlying);
    static LuxTtsError tokenizerFailed(std::string message);
    static LuxTtsError invalidPromptAudio(std::string message);
    static LuxTtsError inputTooLong(std::string message);
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    static LuxTtsError inferenceFailed(std::string stage, std::string underlying);
    static LuxTtsError notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The message, model name or stage the case carries; empty for the cases without text.
    const std::string& detail() const noexcept { return detail_; }
    // The underlying text of corruptedModel and inferenceFailed; empty otherwise.
    const std::string& underlying() const noexcept { return underlying_; }
    // The payload of degenerateDuration; 0 otherwise.
    std::int64_t featuresLength() const noexcept { return featuresLength_; }
    std::int64_t tokensCount() const noexcept { return tokensCount_; }

private:
    LuxTtsError(Kind kind, std::string detail, std::string underlying = {}, std::int64_t featuresLength = 0,
                std::int64_t tokensCount = 0);

    Kind kind_;
    std::string detail_;
    std::string underlying_;
    std::int64_t featuresLength_;
    std::int64_t tokensCount_;
};

} // namespace corvenna
