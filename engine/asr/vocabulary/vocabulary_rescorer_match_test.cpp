#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "testing/tiny_ctc.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using R = VocabularyRescorer;
using testing_support::CtcEvidence;

R rescorer(bool withTokenizer = true) {
    const auto& models = testing_support::tinyCtc();
    return R(CtcKeywordSpotter(models, 64), {},
             withTokenizer ? std::optional(testing_support::tinyCtcTokenizer()) : std::nullopt,
             VocabularyRescorerConfig{});
}

R::CTCMatchCandidate candidate(const std::string& phrase, const std::string& term, double start, double end) {
    R::CTCMatchCandidate c;
    c.originalPhrase = phrase;
    c.vocabTerm = term;
    c.vocabTokens = testing_support::tinyCtcTokenizer().encode(term);
    c.spanLength = 1 + static_cast<std::int64_t>(std::count(phrase.begin(), phrase.end(), ' '));
    c.spanStartTime = start;
    c.spanEndTime = end;
    return c;
}

TEST(RescorerMatch, TheTermWinsWhereTheAudioSpellsIt) {
    const auto tokenizer = testing_support::tinyCtcTokenizer();
    CtcEvidence evidence(20);
    evidence.tokens(4, tokenizer.encode("Kubernetes"));
    const auto result = rescorer().evaluateCTCMatch(candidate("cuber nettis", "Kubernetes", 0.32, 0.72),
                                                    evidence.matrix(), 0.08, 4.5f, 0.5);
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_TRUE(result.comparisonWasPerformed);
    EXPECT_EQ(result.replacement, "Kubernetes");
    ASSERT_TRUE(result.effectiveBoost);
    EXPECT_NEAR(*result.effectiveBoost, 4.5f * (1 + 0.3f * std::log2(5.0f / 3.0f)), 1e-4f);
    EXPECT_TRUE(result.reason.starts_with("CTC-vs-CTC (multi-word): 'Kubernetes'=")) << result.reason;
    EXPECT_NE(result.reason.find(" > 'cuber nettis'="), std::string::npos) << result.reason;

    // Audio that spells the written words keeps them.
    CtcEvidence written(20);
    written.tokens(4, tokenizer.encode("cuber nettis"));
    const auto kept = rescorer().evaluateCTCMatch(candidate("cuber nettis", "Kubernetes", 0.32, 0.72),
                                                  written.matrix(), 0.08, 4.5f, 0.5);
    EXPECT_FALSE(kept.shouldReplace);
    EXPECT_NE(kept.reason.find(" <= 'cuber nettis'="), std::string::npos) << kept.reason;
}

TEST(RescorerMatch, ComparisonsThatCannotBeMade) {
    CtcEvidence evidence(10);
    const auto noTokenizer = rescorer(false).evaluateCTCMatch(candidate("cuber", "Kubernetes", 0.0, 0.4),
                                                              evidence.matrix(), 0.08, 4.5f, 0.5);
    EXPECT_FALSE(noTokenizer.shouldReplace);
    EXPECT_FALSE(noTokenizer.comparisonWasPerformed);
    EXPECT_EQ(noTokenizer.reason, "No tokenizer available");
    EXPECT_EQ(noTokenizer.originalScore, -INFINITY);
    for (const char* phrase : {"", "?!", "\u00E9\u00E9"}) {
        auto silentPhrase = candidate("cuber", "Kubernetes", 0.0, 0.4);
        silentPhrase.originalPhrase = phrase;
        const auto empty = rescorer().evaluateCTCMatch(silentPhrase, evidence.matrix(), 0.08, 4.5f, 0.5);
        EXPECT_FALSE(empty.comparisonWasPerformed) << phrase;
        EXPECT_FALSE(empty.shouldReplace) << phrase;
        EXPECT_EQ(empty.reason, "Empty tokens for original phrase") << phrase;
    }
    // A frame duration of zero places no window and replaces nothing.
    const auto noWindow = rescorer().evaluateCTCMatch(candidate("cuber", "Kubernetes", 0.0, 0.4),
                                                      evidence.matrix(), 0.0, 4.5f, 0.5);
    EXPECT_FALSE(noWindow.shouldReplace);
    EXPECT_FALSE(noWindow.comparisonWasPerformed);
}

TEST(RescorerMatch, CapitalisationComesFromTheFirstWrittenWord) {
    const auto tokenizer = testing_support::tinyCtcTokenizer();
    CtcEvidence evidence(20);
    evidence.tokens(2, tokenizer.encode("the cat"));
    const auto result = rescorer().evaluateCTCMatch(candidate("THE cut", "the cat", 0.16, 0.4),
                                                    evidence.matrix(), 0.08, 4.5f, 0.5);
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_EQ(result.replacement, "The cat");
}

TEST(RescorerMatch, TokenRangesOfConsecutiveWords) {
    std::vector<RescorerWordTiming> words(5);
    words[3].tokenRange = IndexRange{10, 12};
    words[4].tokenRange = IndexRange{12, 15};
    EXPECT_EQ(R::tokenRange({3, 4}, words), (IndexRange{10, 15}));
    EXPECT_EQ(R::tokenRange({4, 3}, words), std::nullopt);
    EXPECT_EQ(R::tokenRange({}, words), std::nullopt);
    EXPECT_EQ(R::tokenRange({4, 5}, words), std::nullopt);
    words[4].tokenRange = IndexRange{13, 15};
    EXPECT_EQ(R::tokenRange({3, 4}, words), std::nullopt);
}

TEST(RescorerMatch, LengthRatioRaisesTheThresholdOfShortWords) {
    EXPECT_EQ(R::checkLengthRatioRules("cats", "catalogue", 0.5f, 0.52f), 0.8f);
    EXPECT_EQ(R::checkLengthRatioRules("catal", "catalogues", 0.5f, 0.52f), 0.52f);
    EXPECT_EQ(R::checkLengthRatioRules("cat", "cats", 0.5f, 0.52f), 0.52f);
    EXPECT_EQ(R::checkLengthRatioRules("cats", "catalogue", 0.5f, 0.9f), 0.9f);
    EXPECT_EQ(R::checkLengthRatioRules("cats", "", 0.5f, 0.52f), 0.52f);
}

TEST(RescorerMatch, StopwordLists) {
    EXPECT_EQ(R::stopwords().size(), 122u);
    EXPECT_EQ(R::multiWordStopwords().size(), 83u);
    EXPECT_TRUE(R::stopwords().contains("go"));
    EXPECT_FALSE(R::multiWordStopwords().contains("go"));
    for (const auto& word : R::multiWordStopwords())
        EXPECT_TRUE(R::stopwords().contains(word)) << word;
}

} // namespace
} // namespace corvenna
