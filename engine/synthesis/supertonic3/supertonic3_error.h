#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvenna {

// The one error of the Supertonic-3 engine; what() is the message of its case.
class Supertonic3Error : public Error {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    // "Supertonic3 model file not found: <name>"
    static Supertonic3Error modelFileNotFound(const std::string& name);
    // "Supertonic3 model appears corrupted: <name> (<underlying>)"
    static Supertonic3Error corruptedModel(const std::string& name, const std::string& underlying);
    // "Supertonic3 download failed: <text>"
    static Supertonic3Error downloadFailed(const std::string& text);
    // "Supertonic3 unsupported language '<code>'. Available: <the 32 codes joined with ", ">"
    static Supertonic3Error unsupportedLanguage(const std::string& code);
    // "Supertonic3 voice style load failed at <path>: <underlying>"
    static Supertonic3Error voiceStyleLoadFailed(const std::string& path, const std::string& underlying);
    // "Supertonic3 voice style <component> shape mismatch: expected [1, 50, 256], got [50, 256]"
    static Supertonic3Error voiceStyleShapeMismatch(const std::string& component,
                                                    const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    // "Supertonic3 unicode_indexer.json load failed: <text>"
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& text);
    // "Supertonic3 tts.json load failed: <text>"
    static Supertonic3Error configLoadFailed(const std::string& text);
    // "Supertonic3 input chunk has <count> chars; max chunk length is <max>."
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    // "Supertonic3 <stage> inference failed: <underlying>"
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
    // "Supertonic3 <stage> tensor shape mismatch: expected <expected>, got <got>"
    static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                               const std::string& got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Kind kind() const noexcept { return kind_; }

    // A shape as a bracketed, comma-separated list: "[1, 50, 256]".
    static std::string listText(const std::vector<std::int64_t>& values);

private:
    Supertonic3Error(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

} // namespace corvenna
