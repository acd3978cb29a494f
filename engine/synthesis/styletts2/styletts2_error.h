#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <string>

namespace corvenna {

// The one error of the StyleTTS2 engine; what() is the English description.
class StyleTTS2Error : public Error {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    // The values a case carries; those it does not carry stay empty.
    struct Values {
        std::string text{}; // the file name, cause or stage, by case
        std::string underlying{};
        std::string expected{};
        std::string got{};
        std::int64_t tokenCount = 0;
        std::int64_t maxLength = 0;
    };

    static StyleTTS2Error modelFileNotFound(std::string name);
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying);
    static StyleTTS2Error downloadFailed(std::string text);
    static StyleTTS2Error unsupportedReferenceAudio(std::string text);
    static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
    static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
    static StyleTTS2Error phonemizationFailed(std::string text);
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying);
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static StyleTTS2Error notInitialized();

    Kind kind() const noexcept { return kind_; }
    const Values& values() const noexcept { return values_; }

private:
    StyleTTS2Error(Kind kind, Values values);

    Kind kind_;
    Values values_;
};

} // namespace corvenna
