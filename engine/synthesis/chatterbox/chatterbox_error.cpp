#include "engine/synthesis/chatterbox/chatterbox_error.h"

#include "engine/foundation/number_text.h"
#include "engine/synthesis/chatterbox/chatterbox_constants.h"

namespace corvenna {
namespace {

std::string describe(ChatterboxError::Kind kind, const std::string& text) {
    using Kind = ChatterboxError::Kind;
    switch (kind) {
    case Kind::downloadFailed:
        return "Chatterbox download failed: " + text;
    case Kind::modelNotFound:
        return "Chatterbox model not found: " + text;
    case Kind::malformedAsset:
        return "Chatterbox asset is malformed: " + text;
    case Kind::unsupportedLanguage: {
        std::string supported;
        for (const auto& code : ChatterboxConstants::supportedLanguages())
            supported += (supported.empty() ? "" : ", ") + code;
        return "Chatterbox language '" + text +
               "' is not supported by the built-in frontend yet (needs language-specific text "
               "preprocessing). Supported: " +
               supported;
    }
    case Kind::processingFailed:
    default:
        return "Chatterbox synthesis failed: " + text;
    }
}

std::string describe(ChatterboxError::Kind kind, std::int64_t tokens, std::int64_t max) {
    if (kind == ChatterboxError::Kind::textTooLong) {
        return "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
               std::to_string(max) + " (the prefill window minus the voice's conditioning); split the text";
    }
    // 25 speech tokens make one second of audio.
    return "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " +
           std::to_string(max) + " \u2248 " + number_text::fixed(static_cast<double>(max) / 25.0, 1) +
           " s of audio (the flow bucket minus the voice's prompt tokens); split the text or load "
           "ChatterboxNanoOutputCapacity.extended (Nano only)";
}

} // namespace

ChatterboxError::ChatterboxError(Kind kind, std::string text)
    : Error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

ChatterboxError::ChatterboxError(Kind kind, std::int64_t tokens, std::int64_t max)
    : Error(describe(kind, tokens, max)), kind_(kind), tokens_(tokens), max_(max) {}

} // namespace corvenna
