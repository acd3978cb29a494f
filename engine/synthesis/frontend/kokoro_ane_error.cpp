#include "engine/synthesis/frontend/kokoro_ane_error.h"

#include "platform/error.h"

#include <utility>

namespace corvenna {
namespace {

using Kind = KokoroAneError::Kind;
using Values = KokoroAneError::Values;

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += items[i];
    }
    return out;
}

std::string description(Kind kind, const Values& v) {
    switch (kind) {
    case Kind::modelNotLoaded:
        return "KokoroAne model '" + v.text + "' not loaded. Call initialize() first.";
    case Kind::downloadFailed:
        return "KokoroAne download failed: " + v.text;
    case Kind::vocabMissing:
        return "KokoroAne vocab.json not found at " + v.file.string() + ".";
    case Kind::vocabParseFailed:
        return "KokoroAne vocab.json at " + v.file.string() + " is malformed: " + v.text;
    case Kind::voicePackMissing:
        return "KokoroAne voice pack not found at " + v.file.string() + ".";
    case Kind::voiceNotFound:
        return "KokoroAne voice '" + v.voice + "' is not available for the " +
               std::string(platform::toString(v.variant)) + " variant. " +
               "Available: " + joined(v.available, ", ");
    case Kind::invalidVoicePack:
        return "KokoroAne voice pack is invalid: " + v.text;
    case Kind::phonemeSequenceTooLong:
        return "KokoroAne phoneme sequence has " + std::to_string(v.count) + " characters (max " + "510" +
               ").";
    case Kind::inputProcessingFailed:
        return "KokoroAne input processing failed: " + v.text;
    case Kind::acousticFramesExceedCap:
        return "KokoroAne PostAlbert produced T_a=" + std::to_string(v.count) +
               " frames > MAX_FRAMES=" + std::to_string(v.cap) + ". Chunk the input.";
    case Kind::predictionFailed:
        return "KokoroAne stage '" + v.text +
               "' failed: " + platform::describe(v.underlying, "Unknown error");
    case Kind::unexpectedOutputShape:
        return "KokoroAne stage '" + v.text + "' returned unexpected shape (expected " + v.expected +
               ", got " + v.got + ").";
    case Kind::nonFiniteModelOutput:
        return "KokoroAne stage '" + v.text + "' returned non-finite values in '" + v.output + "'. " +
               "The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas).";
    case Kind::audioConversionFailed:
        return "KokoroAne audio conversion failed: " + v.text;
    }
    return "KokoroAne error";
}

} // namespace

KokoroAneError::KokoroAneError(Kind kind, Values values)
    : Error(description(kind, values)), kind_(kind), values_(std::move(values)) {}

KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
    return {Kind::modelNotLoaded, Values{.text = std::move(name)}};
}

KokoroAneError KokoroAneError::downloadFailed(std::string cause) {
    return {Kind::downloadFailed, Values{.text = std::move(cause)}};
}

KokoroAneError KokoroAneError::vocabMissing(std::filesystem::path file) {
    return {Kind::vocabMissing, Values{.file = std::move(file)}};
}

KokoroAneError KokoroAneError::vocabParseFailed(std::filesystem::path file, std::string cause) {
    return {Kind::vocabParseFailed, Values{.text = std::move(cause), .file = std::move(file)}};
}

KokoroAneError KokoroAneError::voicePackMissing(std::filesystem::path file) {
    return {Kind::voicePackMissing, Values{.file = std::move(file)}};
}

KokoroAneError KokoroAneError::voiceNotFound(std::string voice, KokoroAneVariant variant,
                                             std::vector<std::string> available) {
    return {Kind::voiceNotFound,
            Values{.voice = std::move(voice), .variant = variant, .available = std::move(available)}};
}

KokoroAneError KokoroAneError::invalidVoicePack(std::string cause) {
    return {Kind::invalidVoicePack, Values{.text = std::move(cause)}};
}

KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t count) {
    return {Kind::phonemeSequenceTooLong, Values{.count = count}};
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string cause) {
    return {Kind::inputProcessingFailed, Values{.text = std::move(cause)}};
}

KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    return {Kind::acousticFramesExceedCap, Values{.count = have, .cap = cap}};
}

KokoroAneError KokoroAneError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    return {Kind::predictionFailed, Values{.text = std::move(stage), .underlying = std::move(underlying)}};
}

KokoroAneError KokoroAneError::unexpectedOutputShape(std::string stage, std::string expected,
                                                     std::string got) {
    return {Kind::unexpectedOutputShape,
            Values{.text = std::move(stage), .expected = std::move(expected), .got = std::move(got)}};
}

KokoroAneError KokoroAneError::nonFiniteModelOutput(std::string stage, std::string output) {
    return {Kind::nonFiniteModelOutput, Values{.text = std::move(stage), .output = std::move(output)}};
}

KokoroAneError KokoroAneError::audioConversionFailed(std::string cause) {
    return {Kind::audioConversionFailed, Values{.text = std::move(cause)}};
}

} // namespace corvenna
