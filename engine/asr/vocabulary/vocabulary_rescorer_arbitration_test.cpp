#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "testing/tiny_ctc.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using R = VocabularyRescorer;

R::PendingReplacement pending(std::int64_t id, std::vector<std::int64_t> span, float similarity,
                              std::string replacement = "X") {
    R::PendingReplacement p;
    p.candidateID = id;
    p.candidate.spanIndices = span;
    p.candidate.spanLength = static_cast<std::int64_t>(span.size());
    p.candidate.originalPhrase = "phrase";
    p.result.shouldReplace = true;
    p.result.replacement = std::move(replacement);
    p.similarity = similarity;
    return p;
}

std::vector<std::int64_t> acceptedIds(const R::PendingReplacementArbitration& arbitration) {
    std::vector<std::int64_t> ids;
    for (const auto& p : arbitration.accepted)
        ids.push_back(*p.candidateID);
    return ids;
}

TEST(RescorerArbitration, BucketsThenShorterSpansThenSimilarity) {
    auto result = R::arbitratePendingReplacements({pending(0, {2, 3}, 0.92f), pending(1, {3}, 0.90f)}, {});
    EXPECT_EQ(acceptedIds(result), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(result.supersededCandidateIDs, (std::set<std::int64_t>{0}));
    result = R::arbitratePendingReplacements({pending(0, {2, 3}, 0.93f), pending(1, {3}, 0.90f)}, {});
    EXPECT_EQ(acceptedIds(result), (std::vector<std::int64_t>{0}));
    result = R::arbitratePendingReplacements({pending(0, {2, 3}, 0.925f), pending(1, {3}, 0.93f)}, {});
    EXPECT_EQ(acceptedIds(result), (std::vector<std::int64_t>{1})); // both bucket 19: the shorter span
    result = R::arbitratePendingReplacements({pending(0, {3}, 0.91f), pending(1, {3}, 0.92f)}, {});
    EXPECT_EQ(acceptedIds(result), (std::vector<std::int64_t>{1}));
    result = R::arbitratePendingReplacements({pending(0, {3}, 0.92f), pending(1, {3}, 0.92f)}, {});
    EXPECT_EQ(acceptedIds(result), (std::vector<std::int64_t>{0}));
    result = R::arbitratePendingReplacements({pending(0, {3}, 0.92f), pending(1, {5}, 0.5f)}, {3});
    EXPECT_EQ(acceptedIds(result), (std::vector<std::int64_t>{1}));
    // A similarity that is not a number ranks below every real one instead of upsetting the sort.
    result = R::arbitratePendingReplacements({pending(0, {3}, NAN), pending(1, {3}, 0.1f)}, {});
    EXPECT_EQ(acceptedIds(result), (std::vector<std::int64_t>{1}));
}

TEST(RescorerArbitration, NonNumericReasons) {
    EXPECT_EQ(R::nonNumericComparisonReason("No tokenizer available", false, false),
              "No tokenizer available");
    EXPECT_EQ(R::nonNumericComparisonReason("Empty tokens for original phrase", false, false),
              "Empty tokens for original phrase");
    EXPECT_EQ(R::nonNumericComparisonReason("x'=1.00 > 'y'=-inf", true, true),
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(R::nonNumericComparisonReason("x'=-inf <= 'y'=1.00", true, false),
              "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(R::nonNumericComparisonReason("x'=-inf <= 'y'=1.00", false, false),
              "CTC comparison unavailable: required finite score evidence was missing");
}

TEST(RescorerArbitration, EvidenceRecordsMapSpansToWordsAndBytes) {
    R::CandidateEvidenceCollector collector;
    collector.baseText = "Hello, world.";
    collector.baseWords = {"Hello,", "world."};
    collector.baseWordUTF8Ranges = R::alignBaseWordsToUTF8Ranges(collector.baseText, collector.baseWords);
    R::CTCMatchCandidate c;
    c.originalPhrase = "Hello, world.";
    c.vocabTerm = "Hello World";
    c.spanIndices = {0, 1};
    c.spanStartTime = 0.5;
    c.spanEndTime = INFINITY;
    R::CTCMatchResult r;
    r.comparisonWasPerformed = true;
    r.shouldReplace = true;
    r.rawVocabularyCTCScore = 1.0f;
    r.rawOriginalCTCScore = -INFINITY;
    r.effectiveBoost = 2.0f;
    r.reason = "CTC-vs-CTC: 'Hello World'=3.00 > 'Hello, world.'=-inf";
    EXPECT_EQ(R::recordCandidateEvidence(c, r, nullptr), std::nullopt);
    EXPECT_EQ(R::recordCandidateEvidence(c, r, &collector), 0);
    c.spanIndices = {0, 2};
    r.shouldReplace = false;
    EXPECT_EQ(R::recordCandidateEvidence(c, r, &collector), 1);
    const auto& first = collector.candidates[0];
    EXPECT_EQ(first.wordRange, (IndexRange{0, 2}));
    EXPECT_EQ(first.baseTextUTF8Range, (IndexRange{0, 12}));
    EXPECT_EQ(first.rawOriginalCTCScore, std::nullopt);
    EXPECT_EQ(first.startTime, 0.5);
    EXPECT_EQ(first.endTime, std::nullopt);
    EXPECT_EQ(first.legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(first.reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    const auto& second = collector.candidates[1];
    EXPECT_EQ(second.wordRange, (IndexRange{0, 0}));
    EXPECT_EQ(second.baseTextUTF8Range, std::nullopt);
    EXPECT_EQ(second.legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
}

TEST(RescorerArbitration, FinalisationWritesWinnersAndReconcilesEvidence) {
    const R rescorer(CtcKeywordSpotter(testing_support::tinyCtc(), 64), {}, std::nullopt, {});
    std::vector<R::ModifiedWord> words;
    for (const char* word : {"a", "b", "c", "d", "e", "f", "g"})
        words.push_back({word, 0, 0});
    std::set<std::int64_t> replaced;
    std::vector<RescoringResult> replacements;
    R::CandidateEvidenceCollector collector;
    for (int i = 0; i < 2; ++i) {
        CandidateEvidence record;
        record.candidateID = i;
        record.comparisonPassed = true;
        record.legacyOutcome = LegacyApplicationOutcome::applied;
        collector.candidates.push_back(record);
    }
    const auto output =
        rescorer.finalizeReplacements({pending(0, {4, 5, 6}, 0.9f, "New York"), pending(1, {6}, 0.5f)}, words,
                                      replaced, replacements, &collector);
    EXPECT_EQ(output.text, "a b c d New York");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].replacementWord, "New York");
    EXPECT_EQ(replaced, (std::set<std::int64_t>{4, 5, 6}));
    EXPECT_EQ(collector.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(collector.candidates[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);

    std::vector<R::ModifiedWord> plain{{"x", 0, 0}, {"", 0, 0}, {"y", 0, 0}};
    std::set<std::int64_t> none;
    std::vector<RescoringResult> nothing;
    const auto unchanged = rescorer.finalizeReplacements({}, plain, none, nothing, nullptr);
    EXPECT_EQ(unchanged.text, "x y");
    EXPECT_FALSE(unchanged.wasModified);
}

} // namespace
} // namespace corvenna
