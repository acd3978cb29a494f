#pragma once

#include "engine/foundation/asr_result.h"
#include "platform/enum_names.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvenna {

// A half-open range [lower, upper) of indices or byte offsets.
struct IndexRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    bool empty() const { return upper <= lower; }
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// One replacement the rescorer applied.
struct RescoringResult {
    std::string originalWord; // the replaced transcript text, one word or a phrase
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;

    friend bool operator==(const RescoringResult&, const RescoringResult&) = default;
};

struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements; // in the order they were applied
    bool wasModified = false;                  // exactly when replacements is not empty
    std::vector<std::string> detectedTerms;    // filled by the boosting session
};

// Which pass proposed a candidate.
enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
// What became of a compared candidate.
enum class LegacyApplicationOutcome {
    applied,
    rejectedByComparison,
    unavailableEvidence,
    supersededByOverlap
};

// One candidate a rescoring pass compared, for inspection; non-finite scores and times are absent.
struct CandidateEvidence {
    std::int64_t candidateID = 0;
    CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    IndexRange wordRange; // 0..<0 when the word indices are empty or not consecutive
    std::optional<IndexRange> tokenRange;
    std::optional<IndexRange> baseTextUTF8Range; // the span's bytes in the transcript, when they can be told
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed = false;
    LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    std::string reason;

    friend bool operator==(const CandidateEvidence&, const CandidateEvidence&) = default;
};

struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates; // candidateID equals the position

    friend bool operator==(const CandidateEvidenceOutput&, const CandidateEvidenceOutput&) = default;
};

// A word of the recogniser's transcript with its time, built from token timings. Not the batch result's word
// timing: boundaries here are the "▁" and space markers of the pieces, and skipped tokens break contiguity.
struct RescorerWordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    std::optional<IndexRange> tokenRange; // absent when a skipped token lies inside the word

    friend bool operator==(const RescorerWordTiming&, const RescorerWordTiming&) = default;
};

// The words of the tokens in time order: a piece beginning with "▁" or a space starts a word, other pieces
// continue it; empty, "<blank>" and "<pad>" tokens are skipped; words that trim to nothing are dropped.
std::vector<RescorerWordTiming> buildRescorerWordTimings(const std::vector<TokenTiming>& tokens);

// Whether a recogniser piece begins a word, and the piece without that marker.
bool isWordBoundary(std::string_view token);
std::string_view stripWordBoundaryPrefix(std::string_view token);

} // namespace corvenna

template <> struct platform::EnumNames<corvenna::CandidateOrigin> {
    static constexpr std::array<std::pair<corvenna::CandidateOrigin, std::string_view>, 4> names{{
        {corvenna::CandidateOrigin::wordCentric, "wordCentric"},
        {corvenna::CandidateOrigin::termCentricSingleWord, "termCentricSingleWord"},
        {corvenna::CandidateOrigin::termCentricMultiWord, "termCentricMultiWord"},
        {corvenna::CandidateOrigin::spotterRescue, "spotterRescue"},
    }};
};

template <> struct platform::EnumNames<corvenna::LegacyApplicationOutcome> {
    static constexpr std::array<std::pair<corvenna::LegacyApplicationOutcome, std::string_view>, 4> names{{
        {corvenna::LegacyApplicationOutcome::applied, "applied"},
        {corvenna::LegacyApplicationOutcome::rejectedByComparison, "rejectedByComparison"},
        {corvenna::LegacyApplicationOutcome::unavailableEvidence, "unavailableEvidence"},
        {corvenna::LegacyApplicationOutcome::supersededByOverlap, "supersededByOverlap"},
    }};
};
