#include "engine/synthesis/supertonic3/supertonic3_error.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using E = Supertonic3Error;

TEST(Supertonic3Error, MessagesOfEveryCase) {
    struct Case {
        E error;
        E::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {E::modelFileNotFound("Vocoder.mlmodelc"), E::Kind::modelFileNotFound,
         "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {E::corruptedModel("Vocoder.mlmodelc", "bad"), E::Kind::corruptedModel,
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)"},
        {E::downloadFailed("offline"), E::Kind::downloadFailed, "Supertonic3 download failed: offline"},
        {E::unsupportedLanguage("zh"), E::Kind::unsupportedLanguage,
         "Supertonic3 unsupported language 'zh'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, "
         "fr, "
         "hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {E::voiceStyleLoadFailed("/m/M1.json", "gone"), E::Kind::voiceStyleLoadFailed,
         "Supertonic3 voice style load failed at /m/M1.json: gone"},
        {E::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {50, 256}), E::Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
        {E::unicodeIndexerLoadFailed("x"), E::Kind::unicodeIndexerLoadFailed,
         "Supertonic3 unicode_indexer.json load failed: x"},
        {E::configLoadFailed("y"), E::Kind::configLoadFailed, "Supertonic3 tts.json load failed: y"},
        {E::textTooLong(80, 70), E::Kind::textTooLong,
         "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
        {E::inferenceFailed("vocoder", "missing 'wav' output"), E::Kind::inferenceFailed,
         "Supertonic3 vocoder inference failed: missing 'wav' output"},
        {E::invalidTensorShape("makeFloat32", "8 (shape [2, 4])", "6"), E::Kind::invalidTensorShape,
         "Supertonic3 makeFloat32 tensor shape mismatch: expected 8 (shape [2, 4]), got 6"},
        {E::notInitialized(), E::Kind::notInitialized,
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {E::emptyText(), E::Kind::emptyText, "Supertonic3 received empty text after normalization."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    }
    EXPECT_EQ(E::listText({}), "[]");
}

} // namespace
} // namespace corvenna
