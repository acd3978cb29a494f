#include "engine/synthesis/supertonic3/supertonic3_error.h"

#include "engine/synthesis/supertonic3/supertonic3_constants.h"

namespace corvenna {

std::string Supertonic3Error::listText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    return out + "]";
}

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, "Supertonic3 model file not found: " + name};
}

Supertonic3Error Supertonic3Error::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")"};
}

Supertonic3Error Supertonic3Error::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "Supertonic3 download failed: " + text};
}

Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& code) {
    std::string available;
    for (const std::string_view language : Supertonic3Constants::availableLanguages)
        available += (available.empty() ? "" : ", ") + std::string(language);
    return {Kind::unsupportedLanguage,
            "Supertonic3 unsupported language '" + code + "'. Available: " + available};
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string& path,
                                                        const std::string& underlying) {
    return {Kind::voiceStyleLoadFailed, "Supertonic3 voice style load failed at " + path + ": " + underlying};
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string& component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
    return {Kind::voiceStyleShapeMismatch, "Supertonic3 voice style " + component +
                                               " shape mismatch: expected " + listText(expected) + ", got " +
                                               listText(got)};
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& text) {
    return {Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + text};
}

Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& text) {
    return {Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + text};
}

Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    return {Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                   " chars; max chunk length is " + std::to_string(maxLength) + "."};
}

Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying};
}

Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                      const std::string& got) {
    return {Kind::invalidTensorShape,
            "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}

Supertonic3Error Supertonic3Error::notInitialized() {
    return {Kind::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

Supertonic3Error Supertonic3Error::emptyText() {
    return {Kind::emptyText, "Supertonic3 received empty text after normalization."};
}

} // namespace corvenna
