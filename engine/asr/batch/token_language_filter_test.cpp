#include "engine/asr/batch/tdt_decoder_v3.h"
#include "engine/asr/batch/token_language_filter.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(TokenLanguageFilter, ScriptMembershipOfPieces) {
    struct Case {
        const char* piece;
        bool latin;
        bool cyrillic;
        bool greek;
    };
    const Case cases[] = {
        {"\u2581\u043f\u0440\u0438\u0432\u0435\u0442", false, true, false},
        {"\u2581hello", true, false, false},
        {"\u258142,", true, true, true},
        {"\u2581", true, true, true},
        {"", true, true, true},
        {"\u00e9", true, false, false},
        {"\u0151", true, false, false},
        {"\u03ac", false, false, true},
        {"\u0301", true, false, true},
        {"a", true, false, false},
        {"\u1f00", false, false, true},
        {"\u4e2d", false, false, false},
        {"\x7f", true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.piece, Script::latin), c.latin) << c.piece;
        EXPECT_EQ(TokenLanguageFilter::matches(c.piece, Script::cyrillic), c.cyrillic) << c.piece;
        EXPECT_EQ(TokenLanguageFilter::matches(c.piece, Script::greek), c.greek) << c.piece;
    }
}

TEST(TokenLanguageFilter, BestCandidateOfTheScriptWithItsTopKProbability) {
    const TokenVocabulary vocabulary{
        {1, "\u2581a"}, {2, "\u2581b"}, {3, "\u2581c"}, {4, "\u2581\u043c\u0438\u0440"}};
    const std::vector<std::int64_t> ids{1, 2, 3};
    const auto choice =
        TokenLanguageFilter::filterTopK(ids, std::vector<float>{2, 5, 5}, vocabulary, Script::latin);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->tokenId, 2);
    EXPECT_NEAR(choice->probability, 1.0 / (std::exp(-3.0) + 2.0), 1e-6);
    EXPECT_NEAR(choice->probability, 0.4879, 1e-4);

    EXPECT_FALSE(
        TokenLanguageFilter::filterTopK(ids, std::vector<float>{1, 2, 3}, vocabulary, Script::cyrillic));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({}, {}, vocabulary, Script::latin));
    // An id without a piece (the blank) is never chosen.
    const auto skipped = TokenLanguageFilter::filterTopK(
        std::vector<std::int64_t>{8192, 4}, std::vector<float>{9, 1}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->tokenId, 4);
    const auto notFinite = TokenLanguageFilter::filterTopK(
        std::vector<std::int64_t>{1, 2}, std::vector<float>{NAN, 1}, vocabulary, Script::latin);
    ASSERT_TRUE(notFinite);
    EXPECT_EQ(notFinite->probability, 0);
}

TEST(TokenLanguageFilter, DecisionsAreRewrittenOnlyWhenTheyDoNotFit) {
    const TokenVocabulary vocabulary{
        {10, "\u2581hello"}, {11, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"}, {12, ","}};
    const std::optional<std::vector<std::int64_t>> ids = std::vector<std::int64_t>{10, 11, 12};
    const std::optional<std::vector<float>> logits = std::vector<float>{3, 2, 1};
    struct Case {
        std::int64_t label;
        std::optional<Language> language;
        std::int64_t expected;
    };
    const Case cases[] = {
        {10, Language::russian, 11},     {10, Language::english, 10}, {11, Language::russian, 11},
        {8192, Language::russian, 8192}, {10, std::nullopt, 10},
    };
    for (const auto& c : cases) {
        std::int64_t label = c.label;
        float score = 0.9f;
        TdtDecoderV3::tokenLanguageFilter(label, score, ids, logits, c.language, &vocabulary, 8192);
        EXPECT_EQ(label, c.expected) << c.label;
        if (c.expected != c.label) {
            EXPECT_NEAR(score, std::exp(-1.0) / (1 + std::exp(-1.0) + std::exp(-2.0)), 1e-6);
        }
    }
}

TEST(TdtDecoderV3, EnglishBlocklistPrefersALatinCandidateOutsideTheList) {
    EXPECT_EQ(TdtDecoderV3::englishBlocklistIds().size(), 44u);
    const TokenVocabulary vocabulary{{1502, "\u2581the"},
                                     {506, "\u2581and"},
                                     {20, "\u2581le"},
                                     {21, "\u2581\u03b3\u03b5"},
                                     {22, "\u2581la"}};
    const std::vector<std::int64_t> ids{1502, 506, 8192, 21, 20, 22};
    const std::vector<float> logits{9, 8, 7, 6, 5, 5};
    std::int64_t label = 1502;
    float score = 0.9f;
    TdtDecoderV3::applyEnglishBlocklist(label, score, ids, logits, vocabulary, 8192);
    EXPECT_EQ(label, 20); // the earlier of the two equal logits
    float sum = 0;
    for (const float logit : logits)
        sum += std::exp(logit - 9);
    EXPECT_NEAR(score, std::exp(5.0f - 9) / sum, 1e-6);

    std::int64_t kept = 20;
    float keptScore = 0.5f;
    TdtDecoderV3::applyEnglishBlocklist(kept, keptScore, ids, logits, vocabulary, 8192);
    EXPECT_EQ(kept, 20);
    EXPECT_EQ(keptScore, 0.5f);
    std::int64_t blank = 8192;
    TdtDecoderV3::applyEnglishBlocklist(blank, keptScore, ids, logits, vocabulary, 8192);
    EXPECT_EQ(blank, 8192);
}

} // namespace
} // namespace corvenna
