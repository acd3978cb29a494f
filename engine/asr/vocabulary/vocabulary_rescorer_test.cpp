#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "testing/temp_dir.h"
#include "testing/tiny_ctc.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using R = VocabularyRescorer;
using testing_support::CtcEvidence;

constexpr double kFrame = 0.08;

// Tokens of the words, each word spread evenly over its time span.
std::vector<TokenTiming> timings(std::initializer_list<std::tuple<const char*, double, double>> words) {
    std::vector<TokenTiming> out;
    for (const auto& [word, start, end] : words)
        out.push_back({std::string("\u2581") + word, 0, start, end, 0.9f});
    return out;
}

CustomVocabularyTerm term(const std::string& text,
                          std::optional<std::vector<std::string>> aliases = std::nullopt,
                          std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt,
                                testing_support::tinyCtcTokenizer().encode(text), minSimilarity);
}

R rescorerOf(std::vector<CustomVocabularyTerm> terms, bool rescue = true, bool tokenizer = true) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    VocabularyRescorerConfig config;
    config.spotterRescueEnabled = rescue;
    return R(CtcKeywordSpotter(testing_support::tinyCtc(), 64), std::move(vocabulary),
             tokenizer ? std::optional(testing_support::tinyCtcTokenizer()) : std::nullopt, config);
}

std::vector<std::int64_t> ids(std::string_view text) {
    return testing_support::tinyCtcTokenizer().encode(text);
}

TEST(VocabularyRescorer, RewritesAMisheardCompoundWhereTheAudioSpellsTheTerm) {
    CtcEvidence evidence(20);
    evidence.tokens(4, ids("Kubernetes"));
    const auto words = timings({{"cuber", 0.32, 0.48}, {"nettis", 0.48, 0.72}});
    const auto output =
        rescorerOf({term("Kubernetes")})
            .ctcTokenRescore("cuber nettis", words, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(output.text, "Kubernetes");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "cuber nettis");
    EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");
    EXPECT_TRUE(output.detectedTerms.empty());

    // Audio that spells the written words keeps them.
    CtcEvidence written(20);
    written.tokens(4, ids("cuber nettis"));
    const auto kept = rescorerOf({term("Kubernetes")})
                          .ctcTokenRescore("cuber nettis", words, written.matrix(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(kept.text, "cuber nettis");
    EXPECT_FALSE(kept.wasModified);
}

TEST(VocabularyRescorer, NoWordsOrNoFramesKeepTheTranscript) {
    CtcEvidence evidence(5);
    const auto rescorer = rescorerOf({term("Kubernetes")});
    EXPECT_EQ(rescorer.ctcTokenRescore("as written", {}, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f).text,
              "as written");
    const auto noFrames =
        rescorer.ctcTokenRescore("as written", timings({{"as", 0, 0.1}}), {}, kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(noFrames.text, "as written");
    EXPECT_FALSE(noFrames.wasModified);
    EXPECT_TRUE(
        rescorer.ctcTokenEvaluateCandidates("as written", {}, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f)
            .candidates.empty());
}

TEST(VocabularyRescorer, WordsThatAlreadySpellATermOrAreStopwordsAreLeftAlone) {
    CtcEvidence evidence(30);
    evidence.tokens(2, ids("cat")).tokens(10, ids("sat"));
    // "sat" already spells another term; "the" is a stopword; "cat" is the term itself.
    const auto words = timings({{"the", 0.0, 0.16}, {"cat", 0.16, 0.4}, {"sat", 0.8, 1.0}});
    const auto rescorer = rescorerOf({term("cat"), term("sat"), term("on", std::nullopt)}, false);
    const auto evidenceOutput =
        rescorer.ctcTokenEvaluateCandidates("the cat sat", words, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_TRUE(evidenceOutput.candidates.empty());
    EXPECT_EQ(evidenceOutput.baseWords, (std::vector<std::string>{"the", "cat", "sat"}));
}

TEST(VocabularyRescorer, EvidenceReachesEveryOutcome) {
    CtcEvidence evidence(50);
    evidence.tokens(4, ids("Kubernetes")).tokens(20, ids("the cat")).tokens(33, ids("cuber nettis"));
    // "cuber nettis" over the term's evidence passes; "thee cut" over "the cat" passes for "the cat" (two
    // words) and for "cut"->"cat" (one word): they overlap, so one is superseded; the second "cuber nettis"
    // is spelled by its audio and loses.
    const auto words = timings({{"cuber", 0.32, 0.48},
                                {"nettis", 0.48, 0.72},
                                {"thee", 1.6, 1.68},
                                {"cut", 1.68, 1.92},
                                {"cuber", 2.64, 2.8},
                                {"nettis", 2.8, 3.04}});
    const std::string transcript = "cuber nettis thee cut cuber nettis";
    const auto rescorer = rescorerOf({term("Kubernetes"), term("the cat"), term("cat")}, false);
    const auto output =
        rescorer.ctcTokenEvaluateCandidates(transcript, words, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f);
    std::set<LegacyApplicationOutcome> outcomes;
    for (const auto& record : output.candidates) {
        outcomes.insert(record.legacyOutcome);
        EXPECT_EQ(record.candidateID, &record - output.candidates.data());
    }
    EXPECT_TRUE(outcomes.contains(LegacyApplicationOutcome::applied));
    EXPECT_TRUE(outcomes.contains(LegacyApplicationOutcome::rejectedByComparison));
    EXPECT_TRUE(outcomes.contains(LegacyApplicationOutcome::supersededByOverlap));
    const auto& first = output.candidates.front();
    EXPECT_EQ(first.canonicalTerm, "Kubernetes");
    EXPECT_EQ(first.basePhrase, "cuber nettis");
    EXPECT_EQ(first.origin, CandidateOrigin::termCentricSingleWord);
    EXPECT_EQ(first.wordRange, (IndexRange{0, 2}));
    EXPECT_EQ(first.tokenRange, (IndexRange{0, 2}));
    EXPECT_EQ(first.baseTextUTF8Range, (IndexRange{0, 12}));

    const auto noTokenizer =
        rescorerOf({term("Kubernetes")}, false, false)
            .ctcTokenEvaluateCandidates(transcript, words, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f);
    ASSERT_FALSE(noTokenizer.candidates.empty());
    EXPECT_EQ(noTokenizer.candidates[0].legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
    EXPECT_EQ(noTokenizer.candidates[0].reason, "No tokenizer available");
}

TEST(VocabularyRescorer, SpotterRescueReplacesAFarWordOnlyWhenOn) {
    CtcEvidence evidence(30);
    evidence.tokens(10, ids("Kubernetes"));
    const auto words = timings({{"hello", 0.0, 0.4}, {"world", 0.8, 1.2}});
    const auto off = rescorerOf({term("Kubernetes")}, false)
                         .ctcTokenRescore("hello world", words, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(off.text, "hello world");
    const auto on = rescorerOf({term("Kubernetes")}, true)
                        .ctcTokenRescore("hello world", words, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(on.text, "hello Kubernetes");
    // More than ten terms: no rescue.
    std::vector<CustomVocabularyTerm> many{term("Kubernetes")};
    for (int i = 0; i < 10; ++i)
        many.push_back(term("giraffe"));
    const auto tooMany =
        rescorerOf(many, true)
            .ctcTokenRescore("hello world", words, evidence.matrix(), kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(tooMany.text, "hello world");
}

TEST(VocabularyRescorer, WordIndicesOfADetection) {
    std::vector<RescorerWordTiming> words{{"a", 0.0, 0.5, {}}, {"b", 0.5, 1.0, {}}, {"c", 2.0, 2.5, {}}};
    EXPECT_EQ(R::wordIndices(words, 0.4, 2.1, 0.5), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(R::wordIndices(words, 0.5, 0.5, 0.5).empty());
    EXPECT_EQ(R::wordIndices(words, 1.5, 1.6, 0.5), std::vector<std::int64_t>{});
    // In a pause: the nearest word's centre 0.3 s away is taken, 0.6 s away is not.
    std::vector<RescorerWordTiming> apart{{"a", 0.0, 0.2, {}}, {"b", 3.0, 3.2, {}}};
    EXPECT_EQ(R::wordIndices(apart, 0.35, 0.45, 0.5), (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(R::wordIndices(apart, 0.65, 0.75, 0.5).empty());
    EXPECT_EQ(R::nearestWord({}, 1.0), std::nullopt);
}

TEST(VocabularyRescorer, CreateLoadsTheTokenizerFromTheFolder) {
    testing_support::TempDir empty;
    EXPECT_THROW(R::create(CtcKeywordSpotter(testing_support::tinyCtc(), 64), {}, {}, empty.path()),
                 CtcTokenizer::Error);
    EXPECT_NO_THROW(R::create(CtcKeywordSpotter(testing_support::tinyCtc(), 64), {}, {},
                              testing_support::tinyCtcFolder("standard")));
}

} // namespace
} // namespace corvenna
