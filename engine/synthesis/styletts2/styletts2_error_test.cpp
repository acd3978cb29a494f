#include "engine/synthesis/styletts2/styletts2_constants.h"
#include "engine/synthesis/styletts2/styletts2_error.h"

#include <gtest/gtest.h>
#include <string>

namespace corvenna {
namespace {

using Kind = StyleTTS2Error::Kind;

TEST(StyleTTS2Error, DescribesEveryCase) {
    struct Case {
        StyleTTS2Error error;
        Kind kind;
        std::string description;
    };
    const Case cases[] = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), Kind::modelFileNotFound,
         "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("bert_fp16.mlmodelc", "bad graph"), Kind::corruptedModel,
         "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad graph)"},
        {StyleTTS2Error::downloadFailed("HTTP 404"), Kind::downloadFailed,
         "StyleTTS2 download failed: HTTP 404"},
        {StyleTTS2Error::unsupportedReferenceAudio("no such file"), Kind::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: no such file"},
        {StyleTTS2Error::textTooLong(300, 256), Kind::textTooLong,
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(300), Kind::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("nothing"), Kind::phonemizationFailed,
         "StyleTTS2 phonemization failed: nothing"},
        {StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 3"), Kind::inferenceFailed,
         "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 512, 60]"),
         Kind::invalidTensorShape,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 60]"},
        {StyleTTS2Error::notInitialized(), Kind::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.description);
    }
}

TEST(StyleTTS2Error, KeepsTheValuesItCarries) {
    const StyleTTS2Error error =
        StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 57]");
    EXPECT_EQ(error.values().text, "duration_logits");
    EXPECT_EQ(error.values().expected, "[1, T, C]");
    EXPECT_EQ(error.values().got, "[1, 57]");
    EXPECT_EQ(StyleTTS2Error::noBucketAvailable(257).values().tokenCount, 257);
}

TEST(StyleTTS2Constants, DerivesTheChunkLengthFromTheLargestBucket) {
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
    EXPECT_EQ(StyleTTS2Constants::styleDim, 2 * StyleTTS2Constants::refSplit);
    EXPECT_EQ(StyleTTS2Constants::sampleRate / StyleTTS2Constants::hopSamples, 80);
}

} // namespace
} // namespace corvenna
