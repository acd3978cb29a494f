#include "engine/asr/multilingual/nemotron_vocabulary_bias.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace corvenna {
namespace {

using Bias = NemotronVocabularyBias;

const std::unordered_map<std::int64_t, std::string> kPieces{
    {1, "▁k"},   {2, "▁ko"},  {3, "▁kor"},   {4, "ven"},          {5, "na"},  {6, "▁Kor"},
    {7, "<en>"}, {8, "▁the"}, {9, "東京"},   {10, "東"},          {11, "京"}, {12, "▁abc"},
    {13, "▁a"},  {14, "▁sl"}, {15, "▁café"}, {16, "▁CAFE\u0301"}, {17, "s"},  {18, "lo"},
};

std::map<std::int64_t, float> asMap(const std::vector<Bias::Candidate>& list) {
    std::map<std::int64_t, float> map;
    for (const auto& candidate : list)
        map.emplace(candidate.tokenId, candidate.boost);
    return map;
}

TEST(NemotronVocabularyBias, TermsWithoutAUsableSurfaceGiveNoBias) {
    struct Case {
        const char* name;
        std::vector<Bias::Term> terms;
        bool built;
    };
    const std::vector<Case> cases{
        {"no terms", {}, false},
        {"zero weight", {{"korvenna", 0.0f, {}}}, false},
        {"negative weight", {{"korvenna", -1.0f, {}}}, false},
        {"two latin letters", {{"ko", {}, {}}}, false},
        {"three spaced letters", {{"a b c", {}, {}}}, true},
        {"two kana", {{"東京", {}, {}}}, true},
        {"two hangul", {{"서울", {}, {}}}, true},
        {"short alias of a long term", {{"korvenna", {}, std::vector<std::string>{"kv"}}}, true},
        {"NaN weight uses the default", {{"korvenna", std::nanf(""), {}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bias::make(c.terms, kPieces) != nullptr, c.built);
    }
}

TEST(NemotronVocabularyBias, ACustomVocabularyTermGivesItsTextWeightAndAliases) {
    const CustomVocabularyTerm full("Korvenna", 3.5f, std::vector<std::string>{"korvena", "kv"},
                                    std::vector<std::int64_t>{1, 2}, std::vector<std::int64_t>{3}, 0.4f);
    const auto term = Bias::Term::of(full);
    EXPECT_EQ(term.text, "Korvenna");
    EXPECT_EQ(term.weight, 3.5f);
    EXPECT_EQ(term.aliases, (std::vector<std::string>{"korvena", "kv"}));
    const auto bare = Bias::Term::of(CustomVocabularyTerm("abc"));
    EXPECT_FALSE(bare.weight);
    EXPECT_FALSE(bare.aliases);
    // An alias alone can carry the term.
    auto bias = Bias::make(
        {Bias::Term::of(CustomVocabularyTerm("xy", std::nullopt, std::vector<std::string>{"kor"}))}, kPieces);
    ASSERT_TRUE(bias);
    EXPECT_TRUE(asMap(bias->candidates()).contains(3));
}

TEST(NemotronVocabularyBias, FreshStartsNeedTwoLettersAndTheLargestBonusWins) {
    auto bias = Bias::make({{"Korvenna", {}, {}}, {"kor", 6.0f, {}}, {"kor", 6.5f, {}}}, kPieces);
    ASSERT_TRUE(bias);
    const auto candidates = asMap(bias->candidates());
    EXPECT_FALSE(candidates.contains(1)); // marker and one letter
    EXPECT_EQ(candidates.at(2), 6.0f);    // marker and two letters
    EXPECT_EQ(candidates.at(3), 6.0f);
    EXPECT_EQ(candidates.at(6), 6.0f);    // case variants share the key
    EXPECT_FALSE(candidates.contains(4)); // continues only after "kor"
}

TEST(NemotronVocabularyBias, EmittedPiecesOpenTheContinuations) {
    auto bias = Bias::make({{"korvenna", 3.0f, {}}}, kPieces);
    ASSERT_TRUE(bias);
    bias->observe(8); // "the": no term continues it
    EXPECT_FALSE(asMap(bias->candidates()).contains(4));
    bias->observe(3); // "▁kor"
    auto candidates = asMap(bias->candidates());
    EXPECT_EQ(candidates.at(4), 3.0f);
    EXPECT_FALSE(candidates.contains(5));
    bias->observe(7); // a language tag changes nothing
    EXPECT_TRUE(asMap(bias->candidates()).contains(4));
    bias->observe(4); // "ven"
    candidates = asMap(bias->candidates());
    EXPECT_EQ(candidates.at(5), 3.0f);
    bias->resetMatchState();
    EXPECT_FALSE(asMap(bias->candidates()).contains(5));
}

TEST(NemotronVocabularyBias, CompactScriptsMatchFromAnyScalar) {
    auto bias = Bias::make({{"東京", {}, {}}}, kPieces);
    ASSERT_TRUE(bias);
    auto candidates = asMap(bias->candidates());
    EXPECT_TRUE(candidates.contains(9));
    EXPECT_TRUE(candidates.contains(10));
    EXPECT_FALSE(candidates.contains(11));
    bias->observe(10);
    EXPECT_TRUE(asMap(bias->candidates()).contains(11));
}

TEST(NemotronVocabularyBias, AccentsMatchComposedOrNot) {
    auto bias = Bias::make({{"Cafe\u0301 Noir", {}, {}}}, kPieces);
    ASSERT_TRUE(bias);
    const auto candidates = asMap(bias->candidates());
    EXPECT_TRUE(candidates.contains(15));
    EXPECT_TRUE(candidates.contains(16));
    EXPECT_EQ(Bias::pieceForm("Cafe\u0301  Noir"), U"\u2581café\u2581noir");
    EXPECT_EQ(Bias::pieceForm("東京 タワー"), U"東京タワー");
}

TEST(NemotronVocabularyBias, ACandidateMustBeatThePlainChoice) {
    auto bias = Bias::make({{"korvenna", 2.0f, {}}}, kPieces);
    ASSERT_TRUE(bias);
    std::vector<double> logits(20, -10.0);
    const auto at = [&](std::int64_t i) { return logits[static_cast<std::size_t>(i)]; };
    logits[19] = 0.0; // the plain choice (the blank of this table)
    logits[2] = -2.0; // boosted to 0: a tie keeps the plain choice
    EXPECT_EQ(bias->choose(19, 20, at, 19), 19);
    logits[3] = -1.5; // boosted to 0.5
    EXPECT_EQ(bias->choose(19, 20, at, 19), 3);
    logits[0] = 0.0;
    EXPECT_EQ(bias->choose(0, 3, at, 19), 0); // the candidate beyond the logits (3) is ignored
}

TEST(NemotronVocabularyBias, TheLogFlag) {
    struct Case {
        std::optional<std::string_view> value;
        bool on;
    };
    for (const auto& c : {Case{std::nullopt, false}, Case{"", false}, Case{"0", false}, Case{"FALSE", false},
                          Case{"false", false}, Case{"1", true}, Case{"no", true}, Case{"yes", true}}) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
        EXPECT_EQ(Bias::parseBiasLog(c.value), c.on);
    }
}

} // namespace
} // namespace corvenna
