#include "engine/asr/engines/cohere_asr_config.h"

#include <gtest/gtest.h>
#include <set>

namespace corvenna {
namespace {

using Language = CohereAsrConfig::Language;

struct LanguageCase {
    Language language;
    std::string_view rawValue;
    std::string_view englishName;
    int tokenId;
};

const LanguageCase kLanguageCases[] = {
    {Language::english, "en", "English", 62},
    {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},
    {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},
    {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},
    {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},
    {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},
    {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194},
    {Language::korean, "ko", "Korean", 110},
};

TEST(CohereAsrConfig, EveryLanguageHasItsCodeNameTokenAndPrompt) {
    const auto& all = CohereAsrConfig::allLanguages();
    ASSERT_EQ(all.size(), std::size(kLanguageCases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const LanguageCase& expected = kLanguageCases[i];
        SCOPED_TRACE(expected.rawValue);
        EXPECT_EQ(all[i], expected.language);
        EXPECT_EQ(platform::toString(expected.language), expected.rawValue);
        EXPECT_EQ(platform::fromString<Language>(expected.rawValue), expected.language);
        EXPECT_EQ(CohereAsrConfig::englishName(expected.language), expected.englishName);
        EXPECT_EQ(CohereAsrConfig::tokenId(expected.language), expected.tokenId);
        const CohereAsrConfig::Prompt prompt = CohereAsrConfig::promptSequence(expected.language);
        const CohereAsrConfig::Prompt wanted{13764, 7, 4,  16, expected.tokenId, expected.tokenId,
                                             5,     9, 11, 13};
        EXPECT_EQ(prompt, wanted);
    }
    EXPECT_EQ(all.front(), Language::english);
    EXPECT_EQ(all.back(), Language::korean);
}

TEST(CohereAsrConfig, LanguageCodesMatchExactly) {
    for (std::string_view code : {"EN", "En", "en ", "", "eng", "english", "xx"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(platform::fromString<Language>(code).has_value());
    }
}

TEST(CohereAsrConfig, PromptOfVietnameseCarriesItsTokenTwice) {
    const CohereAsrConfig::Prompt wanted{13764, 7, 4, 16, 194, 194, 5, 9, 11, 13};
    EXPECT_EQ(CohereAsrConfig::promptSequence(Language::vietnamese), wanted);
}

TEST(CohereAsrConfig, WindowsAndCachesFitTogether) {
    EXPECT_EQ(CohereAsrConfig::maxSamples,
              static_cast<int>(CohereAsrConfig::maxAudioSeconds) * CohereAsrConfig::sampleRate);
    EXPECT_EQ(CohereAsrConfig::chunkHopSeconds, 30.0f);
    EXPECT_EQ(CohereAsrConfig::numDecoderHeads * CohereAsrConfig::headDim,
              CohereAsrConfig::decoderHiddenSize);
    EXPECT_EQ(CohereAsrConfig::MelSpec::nMels, CohereAsrConfig::numMelBins);
}

TEST(CohereAsrError, DescriptionsCarryTheKindsPrefix) {
    struct Case {
        CohereAsrError error;
        CohereAsrError::Kind kind;
        std::string_view description;
    };
    const Case cases[] = {
        {CohereAsrError::modelNotFound("Invalid vocab.json format"), CohereAsrError::Kind::modelNotFound,
         "Model not found: Invalid vocab.json format"},
        {CohereAsrError::encodingFailed("x"), CohereAsrError::Kind::encodingFailed, "Encoding failed: x"},
        {CohereAsrError::decodingFailed("y"), CohereAsrError::Kind::decodingFailed, "Decoding failed: y"},
        {CohereAsrError::invalidInput("Audio too short to extract mel features"),
         CohereAsrError::Kind::invalidInput, "Invalid input: Audio too short to extract mel features"},
        {CohereAsrError::generationFailed(""), CohereAsrError::Kind::generationFailed, "Generation failed: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.what(), c.description);
    }
    EXPECT_EQ(CohereAsrError::invalidInput("m").message(), "m");
}

TEST(CohereAsrConfig, OneLoggerUnderItsCategory) {
    EXPECT_EQ(&cohere::pipelineLogger(), &cohere::pipelineLogger());
    EXPECT_EQ(cohere::pipelineLogger().category(), "CoherePipeline");
}

} // namespace
} // namespace corvenna
