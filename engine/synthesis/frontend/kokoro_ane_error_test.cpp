#include "engine/synthesis/frontend/kokoro_ane_error.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace corvenna {
namespace {

using Kind = KokoroAneError::Kind;

struct Unusual {}; // an error value that is not a std::exception

TEST(KokoroAneError, DescribesEveryCase) {
    struct Case {
        KokoroAneError error;
        Kind kind;
        std::string description;
    };
    const Case cases[] = {
        {KokoroAneError::modelNotLoaded("vocab.json"), Kind::modelNotLoaded,
         "KokoroAne model 'vocab.json' not loaded. Call initialize() first."},
        {KokoroAneError::downloadFailed("HTTP 404"), Kind::downloadFailed,
         "KokoroAne download failed: HTTP 404"},
        {KokoroAneError::vocabMissing("/m/vocab.json"), Kind::vocabMissing,
         "KokoroAne vocab.json not found at /m/vocab.json."},
        {KokoroAneError::vocabParseFailed("/m/vocab.json", "bad"), Kind::vocabParseFailed,
         "KokoroAne vocab.json at /m/vocab.json is malformed: bad"},
        {KokoroAneError::voicePackMissing("/m/voices/af.bin"), Kind::voicePackMissing,
         "KokoroAne voice pack not found at /m/voices/af.bin."},
        {KokoroAneError::voiceNotFound("xx", KokoroAneVariant::french, {"ff_siwis", "ff_other"}),
         Kind::voiceNotFound,
         "KokoroAne voice 'xx' is not available for the french variant. Available: ff_siwis, ff_other"},
        {KokoroAneError::voiceNotFound("xx", KokoroAneVariant::mandarin, {}), Kind::voiceNotFound,
         "KokoroAne voice 'xx' is not available for the mandarin variant. Available: "},
        {KokoroAneError::invalidVoicePack("short"), Kind::invalidVoicePack,
         "KokoroAne voice pack is invalid: short"},
        {KokoroAneError::phonemeSequenceTooLong(600), Kind::phonemeSequenceTooLong,
         "KokoroAne phoneme sequence has 600 characters (max 510)."},
        {KokoroAneError::inputProcessingFailed("(empty input)"), Kind::inputProcessingFailed,
         "KokoroAne input processing failed: (empty input)"},
        {KokoroAneError::acousticFramesExceedCap(2500, 2000), Kind::acousticFramesExceedCap,
         "KokoroAne PostAlbert produced T_a=2500 frames > MAX_FRAMES=2000. Chunk the input."},
        {KokoroAneError::predictionFailed("decoder", std::make_exception_ptr(std::runtime_error("boom"))),
         Kind::predictionFailed, "KokoroAne stage 'decoder' failed: boom"},
        {KokoroAneError::predictionFailed(
             "inner", std::make_exception_ptr(KokoroAneError::inputProcessingFailed("x"))),
         Kind::predictionFailed, "KokoroAne stage 'inner' failed: KokoroAne input processing failed: x"},
        {KokoroAneError::predictionFailed("odd", std::make_exception_ptr(Unusual{})), Kind::predictionFailed,
         "KokoroAne stage 'odd' failed: Unknown error"},
        {KokoroAneError::unexpectedOutputShape("albert", "[1, 512]", "[1, 3]"), Kind::unexpectedOutputShape,
         "KokoroAne stage 'albert' returned unexpected shape (expected [1, 512], got [1, 3])."},
        {KokoroAneError::nonFiniteModelOutput("vocoder", "audio"), Kind::nonFiniteModelOutput,
         "KokoroAne stage 'vocoder' returned non-finite values in 'audio'. The CoreML runtime mis-executed "
         "the "
         "model on this OS (seen on iOS 27 betas)."},
        {KokoroAneError::audioConversionFailed("no samples"), Kind::audioConversionFailed,
         "KokoroAne audio conversion failed: no samples"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.kind(), c.kind) << c.description;
    }
}

TEST(KokoroAneError, CarriesItsValues) {
    const auto error = KokoroAneError::voiceNotFound("v", KokoroAneVariant::japanese, {"jf_alpha"});
    EXPECT_EQ(error.values().voice, "v");
    EXPECT_EQ(error.values().variant, KokoroAneVariant::japanese);
    EXPECT_EQ(error.values().available, std::vector<std::string>{"jf_alpha"});
    EXPECT_EQ(KokoroAneError::acousticFramesExceedCap(7, 5).values().cap, 5);
    EXPECT_EQ(KokoroAneError::vocabMissing("/a/b").values().file, std::filesystem::path("/a/b"));
}

TEST(KokoroAneError, IsAnEngineError) {
    try {
        throw KokoroAneError::inputProcessingFailed("x");
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "KokoroAne input processing failed: x");
    }
}

} // namespace
} // namespace corvenna
