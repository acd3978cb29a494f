#pragma once

#include "engine/asr/vocabulary/bk_tree.h"
#include "engine/asr/vocabulary/ctc_keyword_spotter.h"
#include "engine/asr/vocabulary/ctc_tokenizer.h"
#include "engine/asr/vocabulary/custom_vocabulary_context.h"
#include "engine/asr/vocabulary/rescoring_records.h"
#include "engine/asr/vocabulary/vocabulary_rescorer_config.h"
#include "engine/foundation/app_logger.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace corvenna {

// Compares what the recogniser wrote with what the CTC model says about the custom terms, and rewrites words
// where the evidence favours a term. Immutable once built; copies share the spotter's models and the
// tokenizer. Rescoring never throws: a comparison that cannot be made replaces nothing and says why.
class VocabularyRescorer {
public:
    using Config = VocabularyRescorerConfig;
    using WordTiming = RescorerWordTiming;

    // The similarity normal form of a term or alias, and whether it came from an alias.
    struct NormalizedForm {
        std::string normalized;
        std::int64_t wordCount = 1;
        std::optional<std::string> matchedAlias;
        friend bool operator==(const NormalizedForm&, const NormalizedForm&) = default;
    };

    // A term that one word, alone or run together with the words after it, may stand for.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        std::int64_t spanLength = 1; // transcript words the term would replace, 1 to 4
    };

    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<std::int64_t> vocabTokens;
        float similarity = 0;
        std::int64_t spanLength = 1;
        std::vector<std::int64_t> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    struct PendingReplacement {
        std::optional<std::int64_t> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    struct PendingReplacementArbitration {
        std::vector<PendingReplacement> accepted;
        std::set<std::int64_t> supersededCandidateIDs;
    };

    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;
    };

    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                       std::optional<CtcTokenizer> ctcTokenizer, Config config);

    // Loads the tokenizer from the folder (the default CTC model folder when none is given). Throws
    // CtcTokenizer::Error.
    static VocabularyRescorer
    create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
           const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const CtcKeywordSpotter& spotter() const { return spotter_; }
    const Config& config() const { return config_; }
    // Whether the entry operations run the word-centric pass (with the term index when one is built) instead
    // of the term-centric one. Every rescorer starts with it off.
    bool useBKTree() const { return useBKTree_; }
    // A copy that runs the word-centric pass, searching terms through a term index when `indexed` (radius at
    // most bkTreeMaxDistance edits, one more for phrases) and by a linear scan otherwise.
    VocabularyRescorer withWordCentricPass(bool indexed, std::int64_t bkTreeMaxDistance = 3) const;

    // Entry operations: the rescored transcript, or the evidence behind every comparison.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                  double marginSeconds, float minSimilarity) const;
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const CtcLogProbMatrix& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds,
                                                       float minSimilarity) const;

    // The term-centric pass: every term looked for in every word span that resembles it.
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbMatrix& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;

    // The word-centric pass: every word looked up among the terms (linear scan or term index).
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbMatrix& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;
    // The terms a word in normal form (with up to three following words) may stand for, best first; equal
    // similarities put the longer span first. searchFloor only shapes the index's search radius.
    std::vector<CandidateMatch>
    findCandidateTermsForWord(const std::string& normalizedWord,
                              const std::vector<std::string>& adjacentNormalized, float minSimilarity,
                              std::optional<float> searchFloor = std::nullopt) const;

    // Text forms.
    static std::string normalizeForSimilarity(std::string_view text);
    static float stringSimilarity(std::string_view a, std::string_view b);
    static std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    std::unordered_set<std::string> buildVocabularyNormalizedSet() const;
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement);
    // Each word's byte range in the transcript when the words cover it in exactly one way; otherwise none.
    static std::vector<std::optional<IndexRange>>
    alignBaseWordsToUTF8Ranges(std::string_view baseText, const std::vector<std::string>& baseWords);
    static std::optional<std::string> substring(std::string_view text, IndexRange utf8Range);

    // The constrained comparison and its rules.
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbMatrix& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    static std::optional<IndexRange> tokenRange(const std::vector<std::int64_t>& indices,
                                                const std::vector<WordTiming>& wordTimings);
    static float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                       float currentSimilarity, float minSimilarity);
    static const std::unordered_set<std::string>& stopwords();
    static const std::unordered_set<std::string>& multiWordStopwords();

    // Evidence, arbitration and the final text.
    static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence);
    static std::string nonNumericComparisonReason(const std::string& legacyReason,
                                                  bool comparisonWasPerformed, bool comparisonPassed);
    static PendingReplacementArbitration
    arbitratePendingReplacements(std::vector<PendingReplacement> pending,
                                 const std::set<std::int64_t>& occupiedIndices);
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords,
                                       std::set<std::int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<std::int64_t>& appliedCandidateIDs);

    // The spotter rescue: the spotter's detections mapped onto the words they overlap.
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                          const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                          double marginSeconds,
                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    static std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                 double end, double fallbackRadius);
    struct NearestWord {
        std::int64_t index = 0;
        double delta = 0;
    };
    static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& wordTimings, double center);

private:
    // The words of the timings with the pending replacements arbitrated and applied.
    RescoreOutput finalizePass(const std::vector<WordTiming>& wordTimings,
                               const std::vector<PendingReplacement>& pending,
                               CandidateEvidenceCollector* candidateEvidence) const;
    void considerCandidate(CTCMatchCandidate candidate, const CtcLogProbMatrix& logProbs,
                           double frameDuration, float cbw, double marginSeconds,
                           std::vector<PendingReplacement>& pending,
                           CandidateEvidenceCollector* candidateEvidence) const;

    AppLogger logger_{"VocabularyRescorer"};
    CtcKeywordSpotter spotter_;
    CustomVocabularyContext vocabulary_;
    std::optional<CtcTokenizer> ctcTokenizer_;
    Config config_;
    bool useBKTree_ = false;
    std::optional<BKTree> bkTree_;
    std::int64_t bkTreeMaxDistance_ = 3;
};

} // namespace corvenna
