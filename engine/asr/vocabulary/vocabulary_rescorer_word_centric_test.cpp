#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "testing/tiny_ctc.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using R = VocabularyRescorer;

R rescorerOf(std::vector<CustomVocabularyTerm> terms) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    return R(CtcKeywordSpotter(testing_support::tinyCtc(), 64), std::move(vocabulary),
             testing_support::tinyCtcTokenizer(), {});
}

struct Found {
    std::string term;
    float similarity;
    std::int64_t span;
    friend bool operator==(const Found&, const Found&) = default;
};

std::vector<Found> found(const std::vector<R::CandidateMatch>& matches) {
    std::vector<Found> out;
    for (const auto& match : matches)
        out.push_back({match.term.text, match.similarity, match.spanLength});
    return out;
}

void PrintTo(const Found& f, std::ostream* os) {
    *os << f.term << "/" << f.similarity << "/" << f.span;
}

TEST(RescorerCandidateSearch, RunTogetherWordsAndPhrases) {
    for (const bool indexed : {false, true}) {
        const auto base = rescorerOf({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("new york")});
        const auto rescorer = base.withWordCentricPass(indexed);
        EXPECT_TRUE(rescorer.findCandidateTermsForWord("", {"netes"}, 0.5f).empty());
        // Linear: the run-together word, then the word alone. Indexed: "kuber" lies beyond the radius of 2
        // from the term, and the two words also come as a phrase (terms are not told apart by word count
        // there).
        const std::vector<Found> expected =
            indexed ? std::vector<Found>{{"Kubernetes", 1.0f, 2}, {"Kubernetes", 1.0f - 1.0f / 11.0f, 2}}
                    : std::vector<Found>{{"Kubernetes", 1.0f, 2}, {"Kubernetes", 0.5f, 1}};
        EXPECT_EQ(found(rescorer.findCandidateTermsForWord("kuber", {"netes"}, 0.5f)), expected) << indexed;
        const auto newYork = found(rescorer.findCandidateTermsForWord("new", {"york", "city"}, 0.5f));
        ASSERT_GE(newYork.size(), 1u) << indexed;
        EXPECT_EQ(newYork[0], (Found{"new york", 1.0f, 2})) << indexed;
        if (!indexed) { // the phrase of three words lies 5 edits away, beyond the index's radius of 4
            ASSERT_EQ(newYork.size(), 2u);
            EXPECT_EQ(newYork[1], (Found{"new york", 1.0f - 5.0f / 13.0f, 3}));
        }
        EXPECT_TRUE(rescorer.findCandidateTermsForWord("new", {}, 0.5f).empty()) << indexed;
    }
}

TEST(RescorerCandidateSearch, ThresholdsAndOrder) {
    const auto rescorer = rescorerOf(
        {CustomVocabularyTerm("abc"), CustomVocabularyTerm("?!"),
         CustomVocabularyTerm("kubernetes", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.3f),
         CustomVocabularyTerm("giraffes", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9f)});
    // Three one-letter words are never run together (shorter than 6 characters); "?!" is never proposed.
    for (const auto& match : rescorer.findCandidateTermsForWord("a", {"b", "c"}, 0.0f))
        EXPECT_NE(match.spanLength, 3);
    EXPECT_EQ(found(rescorer.findCandidateTermsForWord("kuber", {}, 0.6f)),
              (std::vector<Found>{{"kubernetes", 0.5f, 1}}));
    // A term's own threshold counts whichever way it differs from the given one: 0.875 is refused at 0.9
    // although the given threshold is 0.5.
    EXPECT_EQ(found(rescorer.findCandidateTermsForWord("giraffe", {}, 0.5f)), (std::vector<Found>{}));
    // And below it: 0.3 is admitted for the term whose own threshold is 0.3, although 0.95 is given.
    EXPECT_EQ(found(rescorer.findCandidateTermsForWord("giraffes", {}, 0.95f)),
              (std::vector<Found>{{"giraffes", 1.0f, 1}, {"kubernetes", 1.0f - 7.0f / 10.0f, 1}}));
    // searchFloor changes nothing in a linear scan.
    EXPECT_EQ(found(rescorer.findCandidateTermsForWord("kuber", {}, 0.6f, 0.0f)),
              found(rescorer.findCandidateTermsForWord("kuber", {}, 0.6f, 0.99f)));
    // Equal similarity and span: vocabulary order.
    const auto twins = rescorerOf({CustomVocabularyTerm("abcd"), CustomVocabularyTerm("abce")});
    EXPECT_EQ(found(twins.findCandidateTermsForWord("abcf", {}, 0.5f)),
              (std::vector<Found>{{"abcd", 0.75f, 1}, {"abce", 0.75f, 1}}));
}

TEST(RescorerCandidateSearch, IndexedSearchWithoutAFiniteFloorFindsNothing) {
    const auto rescorer = rescorerOf({CustomVocabularyTerm("Kubernetes")}).withWordCentricPass(true);
    EXPECT_TRUE(rescorer.findCandidateTermsForWord("kubernete", {}, 0.5f, NAN).empty());
    EXPECT_FALSE(rescorer.findCandidateTermsForWord("kubernete", {}, 0.5f).empty());
}

TEST(RescorerWordCentricPass, RewritesAMisheardCompound) {
    const auto tokenizer = testing_support::tinyCtcTokenizer();
    testing_support::CtcEvidence evidence(20);
    evidence.tokens(4, tokenizer.encode("Kubernetes"));
    const std::vector<TokenTiming> timings{{"\u2581cuber", 0, 0.32, 0.48, 0.9f},
                                           {"\u2581nettis", 0, 0.48, 0.72, 0.9f}};
    CustomVocabularyTerm term("Kubernetes", std::nullopt, std::nullopt, std::nullopt,
                              tokenizer.encode("Kubernetes"));
    for (const bool indexed : {false, true}) {
        const auto rescorer = rescorerOf({term}).withWordCentricPass(indexed);
        EXPECT_TRUE(rescorer.useBKTree());
        const auto output =
            rescorer.ctcTokenRescore("cuber nettis", timings, evidence.matrix(), 0.08, 4.5f, 0.5, 0.5f);
        EXPECT_EQ(output.text, "Kubernetes") << indexed;
        const auto records = rescorer.ctcTokenEvaluateCandidates("cuber nettis", timings, evidence.matrix(),
                                                                 0.08, 4.5f, 0.5, 0.5f);
        ASSERT_FALSE(records.candidates.empty()) << indexed;
        EXPECT_EQ(records.candidates[0].origin, CandidateOrigin::wordCentric);
    }
    EXPECT_FALSE(rescorerOf({term}).useBKTree());
}

} // namespace
} // namespace corvenna
