#pragma once

#include "engine/foundation/asr_result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// The inverse text normaliser's face ("twenty five" → "25"). Its native engine is not part of this build, so
// every operation passes its input through unchanged; callers may use it without checking.
class TextNormalizer {
public:
    static TextNormalizer& shared();

    bool isNativeAvailable() const { return false; }
    bool isTnAvailable() const { return false; }

    std::string normalize(std::string_view text) const { return std::string(text); }
    std::string tnNormalize(std::string_view text) const { return std::string(text); }
    std::string normalizeSentence(std::string_view text) const { return std::string(text); }
    std::string normalizeSentence(std::string_view text, std::uint32_t /*maxSpanTokens*/) const {
        return std::string(text);
    }
    std::string tnNormalizeSentence(std::string_view text) const { return std::string(text); }
    ASRResult normalize(const ASRResult& result) const { return result; }

    // Logs the warning "addRule ignored: NemoTextProcessing engine not linked" each time.
    void addRule(std::string_view spoken, std::string_view written) const;
    bool removeRule(std::string_view /*spoken*/) const { return false; }
    void clearRules() const {}
    int ruleCount() const { return 0; }
    std::optional<std::string> version() const { return std::nullopt; }

private:
    TextNormalizer() = default;
};

} // namespace corvenna
