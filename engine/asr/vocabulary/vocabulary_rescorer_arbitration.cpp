#include "engine/asr/vocabulary/vocabulary_rescorer.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

template <class T> std::optional<T> finite(std::optional<T> value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

std::optional<double> finiteTime(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The similarity in steps of 0.05 (0.925 and 0.93 share step 19); a similarity that is not finite ranks below
// every real one.
std::int64_t bucketOf(float similarity) {
    if (!std::isfinite(similarity))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(similarity / 0.05f));
}

} // namespace

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason,
                                                           bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos)
        return legacyReason;
    if (!comparisonWasPerformed)
        return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") + ": " +
           "one or more finite diagnostic scores were unavailable";
}

std::optional<std::int64_t>
VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                            CandidateEvidenceCollector* collector) {
    if (collector == nullptr)
        return std::nullopt;
    CandidateEvidence record;
    record.candidateID = static_cast<std::int64_t>(collector->candidates.size());
    const auto& indices = candidate.spanIndices;
    bool consecutive = !indices.empty();
    for (std::size_t i = 1; consecutive && i < indices.size(); ++i)
        consecutive = indices[i] == indices[i - 1] + 1;
    if (consecutive)
        record.wordRange = {indices.front(), indices.back() + 1};
    if (!record.wordRange.empty() && record.wordRange.lower >= 0 &&
        record.wordRange.upper <= static_cast<std::int64_t>(collector->baseWordUTF8Ranges.size())) {
        const auto& ranges = collector->baseWordUTF8Ranges;
        const bool allPresent =
            std::all_of(ranges.begin() + record.wordRange.lower, ranges.begin() + record.wordRange.upper,
                        [](const std::optional<IndexRange>& range) { return range.has_value(); });
        if (allPresent) {
            const IndexRange bytes{ranges[static_cast<std::size_t>(record.wordRange.lower)]->lower,
                                   ranges[static_cast<std::size_t>(record.wordRange.upper - 1)]->upper};
            const auto cut = substring(collector->baseText, bytes);
            if (cut && normalizeForSimilarity(*cut) == normalizeForSimilarity(candidate.originalPhrase))
                record.baseTextUTF8Range = bytes;
        }
    }
    record.rawVocabularyCTCScore = finite(result.rawVocabularyCTCScore);
    record.rawOriginalCTCScore = finite(result.rawOriginalCTCScore);
    record.effectiveBoost = finite(result.effectiveBoost);
    const bool performed = result.comparisonWasPerformed;
    record.comparisonPassed = performed && result.shouldReplace;
    record.legacyOutcome = record.comparisonPassed ? LegacyApplicationOutcome::applied
                           : performed             ? LegacyApplicationOutcome::rejectedByComparison
                                                   : LegacyApplicationOutcome::unavailableEvidence;
    const bool scoresMissing =
        !record.rawVocabularyCTCScore || !record.rawOriginalCTCScore || !record.effectiveBoost;
    record.reason = scoresMissing
                        ? nonNumericComparisonReason(result.reason, performed, record.comparisonPassed)
                        : result.reason;
    record.startTime = finiteTime(candidate.spanStartTime);
    record.endTime = finiteTime(candidate.spanEndTime);
    record.origin = candidate.origin;
    record.basePhrase = candidate.originalPhrase;
    record.canonicalTerm = candidate.vocabTerm;
    record.matchedAlias = candidate.matchedAlias;
    record.similarity = candidate.similarity;
    record.tokenRange = candidate.tokenRange;
    collector->candidates.push_back(std::move(record));
    return collector->candidates.back().candidateID;
}

VocabularyRescorer::PendingReplacementArbitration
VocabularyRescorer::arbitratePendingReplacements(std::vector<PendingReplacement> pending,
                                                 const std::set<std::int64_t>& occupiedIndices) {
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PendingReplacement& p, const PendingReplacement& q) {
                         const auto bp = bucketOf(p.similarity);
                         const auto bq = bucketOf(q.similarity);
                         if (bp != bq)
                             return bp > bq;
                         if (p.candidate.spanLength != q.candidate.spanLength)
                             return p.candidate.spanLength < q.candidate.spanLength;
                         return p.similarity > q.similarity;
                     });
    PendingReplacementArbitration arbitration;
    std::set<std::int64_t> occupied = occupiedIndices;
    for (auto& replacement : pending) {
        const auto& span = replacement.candidate.spanIndices;
        if (std::any_of(span.begin(), span.end(),
                        [&](std::int64_t index) { return occupied.contains(index); })) {
            if (replacement.candidateID)
                arbitration.supersededCandidateIDs.insert(*replacement.candidateID);
            continue;
        }
        occupied.insert(span.begin(), span.end());
        arbitration.accepted.push_back(std::move(replacement));
    }
    return arbitration;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& appliedCandidateIDs) {
    for (auto& record : candidates) {
        if (record.comparisonPassed) {
            record.legacyOutcome = appliedCandidateIDs.contains(record.candidateID)
                                       ? LegacyApplicationOutcome::applied
                                       : LegacyApplicationOutcome::supersededByOverlap;
        }
    }
}

RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::vector<PendingReplacement>& pendingReplacements, std::vector<ModifiedWord>& modifiedWords,
    std::set<std::int64_t>& replacedIndices, std::vector<RescoringResult>& replacements,
    CandidateEvidenceCollector* candidateEvidence) const {
    const auto arbitration = arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<std::int64_t> applied;
    for (const auto& winner : arbitration.accepted) {
        const auto& span = winner.candidate.spanIndices;
        const bool inside = std::all_of(span.begin(), span.end(), [&](std::int64_t index) {
            return index >= 0 && index < static_cast<std::int64_t>(modifiedWords.size());
        });
        if (!span.empty() && inside) {
            modifiedWords[static_cast<std::size_t>(span.front())].word = winner.result.replacement;
            for (std::size_t i = 1; i < span.size(); ++i)
                modifiedWords[static_cast<std::size_t>(span[i])].word.clear();
            replacedIndices.insert(span.begin(), span.end());
            replacements.push_back({winner.candidate.originalPhrase, winner.result.originalScore,
                                    winner.result.replacement, winner.result.boostedVocabScore, true,
                                    winner.result.reason});
        }
        if (winner.candidateID)
            applied.insert(*winner.candidateID);
    }
    if (candidateEvidence != nullptr)
        reconcileLegacyOutcomes(candidateEvidence->candidates, applied);
    RescoreOutput output;
    for (const auto& word : modifiedWords) {
        if (word.word.empty())
            continue;
        if (!output.text.empty())
            output.text += ' ';
        output.text += word.word;
    }
    output.replacements = replacements;
    output.wasModified = !replacements.empty();
    return output;
}

} // namespace corvenna
