#include "engine/synthesis/styletts2/styletts2_error.h"

#include "engine/synthesis/styletts2/styletts2_constants.h"

#include <utility>

namespace corvenna {
namespace {

using Kind = StyleTTS2Error::Kind;
using Values = StyleTTS2Error::Values;

std::string description(Kind kind, const Values& v) {
    switch (kind) {
    case Kind::modelFileNotFound:
        return "StyleTTS2 model file not found: " + v.text;
    case Kind::corruptedModel:
        return "StyleTTS2 model appears corrupted: " + v.text + " (" + v.underlying + ")";
    case Kind::downloadFailed:
        return "StyleTTS2 download failed: " + v.text;
    case Kind::unsupportedReferenceAudio:
        return "StyleTTS2 reference audio could not be loaded: " + v.text;
    case Kind::textTooLong:
        return "Text produced " + std::to_string(v.tokenCount) + " tokens; StyleTTS2 max bucket holds " +
               std::to_string(v.maxLength) + ".";
    case Kind::noBucketAvailable:
        return "No StyleTTS2 token-axis bucket fits " + std::to_string(v.tokenCount) +
               " tokens (max bucket = " + std::to_string(StyleTTS2Constants::bucketTokenSizes.back()) + ").";
    case Kind::phonemizationFailed:
        return "StyleTTS2 phonemization failed: " + v.text;
    case Kind::inferenceFailed:
        return "StyleTTS2 " + v.text + " inference failed: " + v.underlying;
    case Kind::invalidTensorShape:
        return "StyleTTS2 " + v.text + " tensor shape mismatch: expected " + v.expected + ", got " + v.got;
    case Kind::notInitialized:
        break;
    }
    return "StyleTTS2 manager has not been initialized. Call initialize() first.";
}

} // namespace

StyleTTS2Error::StyleTTS2Error(Kind kind, Values values)
    : Error(description(kind, values)), kind_(kind), values_(std::move(values)) {}

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string name) {
    return {Kind::modelFileNotFound, {.text = std::move(name)}};
}
StyleTTS2Error StyleTTS2Error::corruptedModel(std::string name, std::string underlying) {
    return {Kind::corruptedModel, {.text = std::move(name), .underlying = std::move(underlying)}};
}
StyleTTS2Error StyleTTS2Error::downloadFailed(std::string text) {
    return {Kind::downloadFailed, {.text = std::move(text)}};
}
StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string text) {
    return {Kind::unsupportedReferenceAudio, {.text = std::move(text)}};
}
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    return {Kind::textTooLong, {.tokenCount = tokenCount, .maxLength = maxLength}};
}
StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    return {Kind::noBucketAvailable, {.tokenCount = tokenCount}};
}
StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string text) {
    return {Kind::phonemizationFailed, {.text = std::move(text)}};
}
StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, std::string underlying) {
    return {Kind::inferenceFailed, {.text = std::move(stage), .underlying = std::move(underlying)}};
}
StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    return {Kind::invalidTensorShape,
            {.text = std::move(stage), .expected = std::move(expected), .got = std::move(got)}};
}
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Kind::notInitialized, {}};
}

} // namespace corvenna
