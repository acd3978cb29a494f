#include "engine/synthesis/luxtts/luxtts_constants.h"
#include "engine/synthesis/luxtts/luxtts_error.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

struct DescriptionCase {
    LuxTtsError error;
    LuxTtsError::Kind kind;
    std::string description;
};

TEST(LuxTtsError, EveryCaseDescribesItselfInFixedWords) {
    const std::vector<DescriptionCase> cases = {
        {LuxTtsError::downloadFailed("offline"), LuxTtsError::Kind::downloadFailed,
         "LuxTTS model download failed: offline"},
        {LuxTtsError::modelFileNotFound("ane/FmDecoder.mlmodelc"), LuxTtsError::Kind::modelFileNotFound,
         "LuxTTS model file not found: ane/FmDecoder.mlmodelc"},
        {LuxTtsError::corruptedModel("gpu/TextEncoder.mlmodelc", "bad graph"),
         LuxTtsError::Kind::corruptedModel,
         "LuxTTS model gpu/TextEncoder.mlmodelc failed to load: bad graph"},
        {LuxTtsError::tokenizerFailed("text produced no tokens"), LuxTtsError::Kind::tokenizerFailed,
         "LuxTTS tokenizer failure: text produced no tokens"},
        {LuxTtsError::invalidPromptAudio("no samples"), LuxTtsError::Kind::invalidPromptAudio,
         "LuxTTS prompt audio invalid: no samples"},
        {LuxTtsError::inputTooLong("features length 1025 > 1024"), LuxTtsError::Kind::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1025 > 1024"},
        {LuxTtsError::degenerateDuration(300, 400), LuxTtsError::Kind::degenerateDuration,
         "LuxTTS duration estimate is degenerate: features length 300 < token count 400 yields < 1 frame per "
         "token, which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("FmDecoder step 2", "no v output"), LuxTtsError::Kind::inferenceFailed,
         "LuxTTS inference failed at FmDecoder step 2: no v output"},
        {LuxTtsError::inferenceFailed("Vocoder282", ""), LuxTtsError::Kind::inferenceFailed,
         "LuxTTS inference failed at Vocoder282: "},
        {LuxTtsError::notInitialized(), LuxTtsError::Kind::notInitialized,
         "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.kind(), c.kind) << c.description;
    }
}

TEST(LuxTtsError, CarriesItsPayload) {
    const auto degenerate = LuxTtsError::degenerateDuration(2, 3);
    EXPECT_EQ(degenerate.featuresLength(), 2);
    EXPECT_EQ(degenerate.tokensCount(), 3);
    const auto inference = LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds");
    EXPECT_EQ(inference.detail(), "TextEncoder");
    EXPECT_EQ(inference.underlying(), "no token_embeds");
    const Error& base = inference; // caught as the engine's common error
    EXPECT_STREQ(base.what(), "LuxTTS inference failed at TextEncoder: no token_embeds");
}

TEST(LuxTtsConstants, DerivedValuesAgree) {
    EXPECT_EQ(LuxTtsConstants::maxPromptSamples,
              static_cast<int>(LuxTtsConstants::maxPromptSeconds * LuxTtsConstants::melSampleRate));
    EXPECT_NEAR(LuxTtsConstants::pauseFloorPowerRatio, std::pow(10.0, LuxTtsConstants::pauseFloorDb / 10.0),
                1e-11);
    EXPECT_EQ(
        static_cast<int>(LuxTtsConstants::outputSampleRate * LuxTtsConstants::continuationCrossfadeSeconds),
        1440);
    EXPECT_EQ(LuxTtsConstants::hop48k * LuxTtsConstants::melSampleRate,
              LuxTtsConstants::hopLength * LuxTtsConstants::outputSampleRate);
    EXPECT_EQ(LuxTtsConstants::vocoderBuckets.front(), 282);
    EXPECT_EQ(LuxTtsConstants::vocoderBuckets.back(), 555);
}

} // namespace
} // namespace corvenna
