#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <string>

namespace corvenna {

// The one error of both Chatterbox engines; what() is the description.
class ChatterboxError : public Error {
public:
    enum class Kind {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed
    };

    static ChatterboxError downloadFailed(std::string text) {
        return {Kind::downloadFailed, std::move(text)};
    }
    static ChatterboxError modelNotFound(std::string text) { return {Kind::modelNotFound, std::move(text)}; }
    static ChatterboxError malformedAsset(std::string text) {
        return {Kind::malformedAsset, std::move(text)};
    }
    static ChatterboxError unsupportedLanguage(std::string code) {
        return {Kind::unsupportedLanguage, std::move(code)};
    }
    static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max) {
        return {Kind::textTooLong, tokens, max};
    }
    static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max) {
        return {Kind::generationTooLong, tokens, max};
    }
    static ChatterboxError processingFailed(std::string text) {
        return {Kind::processingFailed, std::move(text)};
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; } // the text or language code the case carries
    std::int64_t tokens() const { return tokens_; }
    std::int64_t max() const { return max_; }

private:
    ChatterboxError(Kind kind, std::string text);
    ChatterboxError(Kind kind, std::int64_t tokens, std::int64_t max);

    Kind kind_;
    std::string text_;
    std::int64_t tokens_ = 0;
    std::int64_t max_ = 0;
};

} // namespace corvenna
