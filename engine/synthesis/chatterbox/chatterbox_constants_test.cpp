#include "engine/synthesis/chatterbox/chatterbox_constants.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_constants.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(ChatterboxConstants, PublishedValues) {
    namespace C = ChatterboxConstants;
    EXPECT_EQ(C::hiddenSize, 1024);
    EXPECT_EQ(C::textVocabSize, 2454);
    EXPECT_EQ(C::outputVocabSize, 8194);
    EXPECT_EQ(C::prefillLength, 256);
    EXPECT_EQ(C::maxContext, 1024);
    EXPECT_EQ(C::melFrameBucket, 1000);
    EXPECT_EQ(C::sampleRate, 24000);
    EXPECT_EQ(C::samplesPerMelFrame, 480);
    EXPECT_EQ(C::layerCount, 30);
    EXPECT_EQ(C::layerElements, 2'097'152);
    EXPECT_EQ(C::condLength, 34);
    EXPECT_EQ(C::startTextToken, 255);
    EXPECT_EQ(C::stopTextToken, 0);
    EXPECT_EQ(C::startSpeechToken, 6561);
    EXPECT_EQ(C::stopSpeechToken, 6562);
    EXPECT_EQ(C::flowTokenBucket, 500);
    EXPECT_EQ(C::hiftHarmonics, 9);
    EXPECT_EQ(C::cfgWeight, 0.5F);
    EXPECT_EQ(C::temperature, 0.8F);
    EXPECT_EQ(C::repetitionPenalty, 2.0F);
    EXPECT_EQ(C::minP, 0.05F);
    EXPECT_EQ(C::topP, 1.0F);
    EXPECT_EQ(C::maxNewTokens, 1000);
    EXPECT_EQ(C::defaultLanguage, "en");
    EXPECT_EQ(C::defaultVoice, "default");
}

TEST(ChatterboxConstants, LanguageSets) {
    const std::set<std::string, std::less<>> supported{"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                                       "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    EXPECT_EQ(ChatterboxConstants::supportedLanguages(), supported);
    const std::set<std::string, std::less<>> unsupported{"zh", "ja", "he", "ko", "ru"};
    EXPECT_EQ(ChatterboxConstants::unsupportedLanguages(), unsupported);
}

TEST(ChatterboxNanoConstants, PublishedValuesAndTheirRelations) {
    namespace N = ChatterboxNanoConstants;
    EXPECT_EQ(N::hiddenSize, 768);
    EXPECT_EQ(N::textVocabSize, 50276);
    EXPECT_EQ(N::outputVocabSize, 6563);
    EXPECT_EQ(N::outputVocabSize, N::speechVocabSize + 2);
    EXPECT_EQ(N::silenceToken, 4299);
    EXPECT_EQ(N::silenceTokenCount, 3);
    EXPECT_EQ(N::prefillLength, 512);
    EXPECT_EQ(N::maxContext, 1536);
    EXPECT_EQ(N::layerCount, 12);
    EXPECT_EQ(N::layerElements, 1'179'648);
    EXPECT_EQ(N::sampleRate / N::samplesPerMelFrame, 50);
    EXPECT_EQ(N::temperature, 0.8F);
    EXPECT_EQ(N::topK, 1000);
    EXPECT_EQ(N::topP, 0.95F);
    EXPECT_EQ(N::repetitionPenalty, 1.2F);
    EXPECT_EQ(N::maxNewTokens, 1000);
    EXPECT_EQ(N::defaultVoice, "default");
}

} // namespace
} // namespace corvenna
