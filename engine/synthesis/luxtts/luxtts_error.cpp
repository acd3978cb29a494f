#include "engine/synthesis/luxtts/luxtts_error.h"

namespace corvenna {
namespace {

std::string describe(LuxTtsError::Kind kind, const std::string& detail, const std::string& underlying,
                     std::int64_t featuresLength, std::int64_t tokensCount) {
    using Kind = LuxTtsError::Kind;
    switch (kind) {
    case Kind::downloadFailed:
        return "LuxTTS model download failed: " + detail;
    case Kind::modelFileNotFound:
        return "LuxTTS model file not found: " + detail;
    case Kind::corruptedModel:
        return "LuxTTS model " + detail + " failed to load: " + underlying;
    case Kind::tokenizerFailed:
        return "LuxTTS tokenizer failure: " + detail;
    case Kind::invalidPromptAudio:
        return "LuxTTS prompt audio invalid: " + detail;
    case Kind::inputTooLong:
        return "LuxTTS input exceeds the fixed CoreML shape bucket: " + detail;
    case Kind::degenerateDuration:
        return "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) +
               " < token count " + std::to_string(tokensCount) +
               " yields < 1 frame per token, which would collapse every frame onto the pad slot (prompt too "
               "short or too many tokens)";
    case Kind::inferenceFailed:
        return "LuxTTS inference failed at " + detail + ": " + underlying;
    case Kind::notInitialized:
        return "LuxTTS is not initialized. Call initialize() first.";
    }
    return {};
}

} // namespace

LuxTtsError::LuxTtsError(Kind kind, std::string detail, std::string underlying, std::int64_t featuresLength,
                         std::int64_t tokensCount)
    : Error(describe(kind, detail, underlying, featuresLength, tokensCount)), kind_(kind),
      detail_(std::move(detail)), underlying_(std::move(underlying)), featuresLength_(featuresLength),
      tokensCount_(tokensCount) {}

LuxTtsError LuxTtsError::downloadFailed(std::string message) {
    return {Kind::downloadFailed, std::move(message)};
}
LuxTtsError LuxTtsError::modelFileNotFound(std::string message) {
    return {Kind::modelFileNotFound, std::move(message)};
}
LuxTtsError LuxTtsError::corruptedModel(std::string modelName, std::string underlying) {
    return {Kind::corruptedModel, std::move(modelName), std::move(underlying)};
}
LuxTtsError LuxTtsError::tokenizerFailed(std::string message) {
    return {Kind::tokenizerFailed, std::move(message)};
}
LuxTtsError LuxTtsError::invalidPromptAudio(std::string message) {
    return {Kind::invalidPromptAudio, std::move(message)};
}
LuxTtsError LuxTtsError::inputTooLong(std::string message) {
    return {Kind::inputTooLong, std::move(message)};
}
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    return {Kind::degenerateDuration, {}, {}, featuresLength, tokensCount};
}
LuxTtsError LuxTtsError::inferenceFailed(std::string stage, std::string underlying) {
    return {Kind::inferenceFailed, std::move(stage), std::move(underlying)};
}
LuxTtsError LuxTtsError::notInitialized() {
    return {Kind::notInitialized, {}};
}

} // namespace corvenna
