#include "engine/synthesis/chatterbox/chatterbox_error.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(ChatterboxError, Messages) {
    struct Case {
        ChatterboxError error;
        std::string message;
    };
    const Case cases[] = {
        {ChatterboxError::downloadFailed("x"), "Chatterbox download failed: x"},
        {ChatterboxError::modelNotFound("y"), "Chatterbox model not found: y"},
        {ChatterboxError::malformedAsset("tables dimensions mismatch"),
         "Chatterbox asset is malformed: tables dimensions mismatch"},
        {ChatterboxError::processingFailed("models unavailable"),
         "Chatterbox synthesis failed: models unavailable"},
        {ChatterboxError::unsupportedLanguage("zh"),
         "Chatterbox language 'zh' is not supported by the built-in frontend yet (needs language-specific "
         "text "
         "preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"},
        {ChatterboxError::textTooLong(300, 220), "Text tokenizes to 300 BPE tokens but the usable budget is "
                                                 "220 (the prefill window minus the voice's "
                                                 "conditioning); split the text"},
        {ChatterboxError::generationTooLong(520, 450), "Generated 520 speech tokens but the usable budget is "
                                                       "450 \u2248 18.0 s of audio (the flow bucket minus "
                                                       "the voice's prompt tokens); split the text or load "
                                                       "ChatterboxNanoOutputCapacity.extended (Nano only)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.error.what()), c.message);
}

TEST(ChatterboxError, BudgetSecondsAreOneDecimalOfTokensOver25) {
    EXPECT_NE(std::string(ChatterboxError::generationTooLong(1, 0).what()).find("budget is 0 \u2248 0.0 s"),
              std::string::npos);
    EXPECT_NE(std::string(ChatterboxError::generationTooLong(348, 347).what()).find("347 \u2248 13.9 s"),
              std::string::npos);
}

TEST(ChatterboxError, CarriesItsPayload) {
    const auto tooLong = ChatterboxError::textTooLong(221, 220);
    EXPECT_EQ(tooLong.kind(), ChatterboxError::Kind::textTooLong);
    EXPECT_EQ(tooLong.tokens(), 221);
    EXPECT_EQ(tooLong.max(), 220);
    const auto language = ChatterboxError::unsupportedLanguage("ja");
    EXPECT_EQ(language.kind(), ChatterboxError::Kind::unsupportedLanguage);
    EXPECT_EQ(language.text(), "ja");
}

} // namespace
} // namespace corvenna
