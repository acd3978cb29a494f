#include "engine/asr/vocabulary/vocabulary_rescorer.h"

#include "engine/asr/vocabulary/string_utils.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

const std::vector<std::int64_t>* tokensOf(const CustomVocabularyTerm& term) {
    const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    return tokens && !tokens->empty() ? &*tokens : nullptr;
}

bool shorterThan(const std::string& text, std::int64_t minimum) {
    return static_cast<std::int64_t>(platform::unicode::characterCount(text)) < minimum;
}

std::string joinedWords(const std::vector<RescorerWordTiming>& words, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count; ++i) {
        if (i > from)
            out += ' ';
        out += words[i].word;
    }
    return out;
}

std::vector<std::int64_t> indexSpan(std::size_t from, std::size_t count) {
    std::vector<std::int64_t> out;
    for (std::size_t i = from; i < from + count; ++i)
        out.push_back(static_cast<std::int64_t>(i));
    return out;
}

// Similarity normal forms compared many times in one pass: each text's characters are interned once, and the
// similarity of two interned texts is 1 - edit distance / longer length, as stringSimilarity gives for texts
// already in normal form (lower-cased).
class InternedTexts {
public:
    const std::vector<int>& of(const std::string& text) {
        const auto found = cache_.find(text);
        if (found != cache_.end())
            return found->second;
        return cache_.emplace(text, interner_.intern(text)).first->second;
    }
    static float similarity(const std::vector<int>& a, const std::vector<int>& b) {
        const auto longest = std::max(a.size(), b.size());
        if (longest == 0)
            return 1.0f;
        return 1.0f -
               static_cast<float>(StringUtils::levenshteinDistance(a, b)) / static_cast<float>(longest);
    }
    float similarity(const std::string& a, const std::string& b) { return similarity(of(a), of(b)); }

private:
    CharacterInterner interner_;
    std::unordered_map<std::string, std::vector<int>> cache_;
};

} // namespace

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::optional<CtcTokenizer> ctcTokenizer, Config config)
    : spotter_(std::move(spotter)), vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)), config_(config) {}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    const auto folder = ctcModelDirectory ? *ctcModelDirectory : CtcTokenizer::getCtcModelDirectory();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), CtcTokenizer::load(folder), config);
}

void VocabularyRescorer::considerCandidate(CTCMatchCandidate candidate, const CtcLogProbMatrix& logProbs,
                                           double frameDuration, float cbw, double marginSeconds,
                                           std::vector<PendingReplacement>& pending,
                                           CandidateEvidenceCollector* candidateEvidence) const {
    auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
    const auto id = recordCandidateEvidence(candidate, result, candidateEvidence);
    // A similarity that is not a number cannot be ranked against others: such a candidate replaces nothing.
    if (result.shouldReplace && std::isfinite(candidate.similarity)) {
        const float similarity = candidate.similarity;
        pending.push_back({id, std::move(candidate), std::move(result), similarity});
    }
}

RescoreOutput VocabularyRescorer::finalizePass(const std::vector<WordTiming>& wordTimings,
                                               const std::vector<PendingReplacement>& pending,
                                               CandidateEvidenceCollector* candidateEvidence) const {
    std::vector<ModifiedWord> modified;
    for (const auto& word : wordTimings)
        modified.push_back({word.word, word.startTime, word.endTime});
    std::set<std::int64_t> replacedIndices;
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(pending, modified, replacedIndices, replacements, candidateEvidence);
}

RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                  const std::vector<TokenTiming>& tokenTimings,
                                                  const CtcLogProbMatrix& logProbs, double frameDuration,
                                                  float cbw, double marginSeconds,
                                                  float minSimilarity) const {
    return rescoreWithConstrainedCTCTermCentric(transcript, buildRescorerWordTimings(tokenTimings), logProbs,
                                                frameDuration, cbw, marginSeconds, minSimilarity, nullptr);
}

CandidateEvidenceOutput
VocabularyRescorer::ctcTokenEvaluateCandidates(const std::string& transcript,
                                               const std::vector<TokenTiming>& tokenTimings,
                                               const CtcLogProbMatrix& logProbs, double frameDuration,
                                               float cbw, double marginSeconds, float minSimilarity) const {
    const auto words = buildRescorerWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    for (const auto& word : words)
        collector.baseWords.push_back(word.word);
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    if (useBKTree_)
        rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, &collector);
    else
        rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, &collector);
    return {transcript, collector.baseWords, std::move(collector.candidates)};
}

RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings,
    const CtcLogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity, CandidateEvidenceCollector* candidateEvidence) const {
    if (wordTimings.empty() || logProbs.empty())
        return {transcript, {}, false, {}};
    std::vector<PendingReplacement> pending;
    const auto vocabularySet = buildVocabularyNormalizedSet();
    const std::size_t n = wordTimings.size();
    std::vector<std::string> normalizedWords;
    for (const auto& word : wordTimings)
        normalizedWords.push_back(normalizeForSimilarity(word.word));
    InternedTexts interned;
    // The normal form of each span of 2 to 4 words, made once for all terms: [k - 2][start].
    std::vector<std::vector<std::string>> normalizedSpans(3);
    for (std::size_t k = 2; k <= 4; ++k) {
        for (std::size_t s = 0; s + k <= n; ++s)
            normalizedSpans[k - 2].push_back(normalizeForSimilarity(joinedWords(wordTimings, s, k)));
    }
    std::unordered_map<std::string, std::vector<std::string>> aliasesByText;
    for (const auto& other : vocabulary_.terms) {
        if (other.aliases) {
            auto& pooled = aliasesByText[other.textLowercased];
            pooled.insert(pooled.end(), other.aliases->begin(), other.aliases->end());
        }
    }
    static const std::vector<std::string> noAliases;

    const auto propose = [&](CandidateOrigin origin, std::size_t from, std::size_t count,
                             const CustomVocabularyTerm& term, const std::vector<std::int64_t>& tokens,
                             std::optional<std::string> alias, float similarity) {
        CTCMatchCandidate candidate{origin,
                                    joinedWords(wordTimings, from, count),
                                    term.text,
                                    std::move(alias),
                                    tokens,
                                    similarity,
                                    static_cast<std::int64_t>(count),
                                    indexSpan(from, count),
                                    std::nullopt,
                                    wordTimings[from].startTime,
                                    wordTimings[from + count - 1].endTime};
        candidate.tokenRange = tokenRange(candidate.spanIndices, wordTimings);
        considerCandidate(std::move(candidate), logProbs, frameDuration, cbw, marginSeconds, pending,
                          candidateEvidence);
    };

    for (const auto& term : vocabulary_.terms) {
        if (shorterThan(term.text, vocabulary_.minTermLength))
            continue;
        const auto* tokens = tokensOf(term);
        if (tokens == nullptr)
            continue;
        const auto pooled = aliasesByText.find(term.textLowercased);
        const auto forms =
            normalizedForms(term.text, pooled == aliasesByText.end() ? noAliases : pooled->second);
        if (forms.empty())
            continue;
        const auto canonical = normalizeForSimilarity(term.text);
        std::unordered_set<std::string> formSet;
        std::vector<const NormalizedForm*> multiWord;
        std::vector<const NormalizedForm*> singleWord;
        for (const auto& form : forms) {
            formSet.insert(form.normalized);
            (form.wordCount > 1 ? multiWord : singleWord).push_back(&form);
        }
        const float termMin = term.minSimilarity.value_or(minSimilarity);
        const auto spellsAnotherTerm = [&](const std::string& normalized) {
            return vocabularySet.contains(normalized) && !formSet.contains(normalized);
        };

        if (!multiWord.empty()) {
            std::int64_t minWords = multiWord.front()->wordCount;
            std::int64_t maxWords = minWords;
            for (const auto* form : multiWord) {
                minWords = std::min(minWords, form->wordCount);
                maxWords = std::max(maxWords, form->wordCount);
            }
            const auto minSpan = std::max<std::int64_t>(2, minWords);
            const auto maxSpan = std::min<std::int64_t>(4, maxWords + 1);
            if (minSpan > maxSpan)
                continue;
            for (auto k = static_cast<std::size_t>(minSpan); k <= static_cast<std::size_t>(maxSpan) && k <= n;
                 ++k) {
                for (std::size_t s = 0; s + k <= n; ++s) {
                    const auto& normSpan = normalizedSpans[k - 2][s];
                    if (normSpan.empty())
                        continue;
                    float best = 0;
                    std::optional<std::string> bestAlias;
                    for (const auto* form : multiWord) {
                        const float similarity = interned.similarity(normSpan, form->normalized);
                        if (similarity > best) {
                            best = similarity;
                            bestAlias = form->matchedAlias;
                        }
                    }
                    if (normSpan == canonical || spellsAnotherTerm(normSpan))
                        continue;
                    if (best >= std::max(termMin, 0.55f))
                        propose(CandidateOrigin::termCentricMultiWord, s, k, term, *tokens, bestAlias, best);
                }
            }
        }

        if (singleWord.empty())
            continue;
        const auto termCharacters = platform::unicode::characterCount(term.text);
        const auto nearOneForm = [&](const std::string& word) {
            return std::any_of(singleWord.begin(), singleWord.end(), [&](const NormalizedForm* form) {
                return interned.similarity(word, form->normalized) >= 0.9f;
            });
        };
        for (std::size_t p = 0; p < n; ++p) {
            const auto& w = normalizedWords[p];
            if (w.empty() || w == canonical || spellsAnotherTerm(w))
                continue;
            float best = 0;
            std::optional<std::string> bestAlias;
            std::size_t span = 1;
            const auto tryText = [&](const std::string& text, std::size_t length) {
                for (const auto* form : singleWord) {
                    const float similarity = interned.similarity(text, form->normalized);
                    if (similarity > best) {
                        best = similarity;
                        bestAlias = form->matchedAlias;
                        span = length;
                    }
                }
            };
            tryText(w, 1);
            const std::string* next = p + 1 < n ? &normalizedWords[p + 1] : nullptr;
            const std::string* next2 = p + 2 < n ? &normalizedWords[p + 2] : nullptr;
            if (next && !next->empty() && termCharacters >= 4 && !nearOneForm(*next))
                tryText(w + *next, 2);
            if (next && next2 && !next->empty() && !next2->empty() && termCharacters >= 8 &&
                !nearOneForm(*next) && !nearOneForm(*next2))
                tryText(w + *next + *next2, 3);
            float threshold = 0;
            if (span == 1) {
                threshold = checkLengthRatioRules(w, term.text, best, termMin);
                if (stopwords().contains(w))
                    continue;
            } else {
                threshold = std::max(termMin, 0.55f);
                for (std::size_t i = p; i < p + span; ++i) {
                    if (multiWordStopwords().contains(normalizedWords[i]))
                        threshold = std::max(threshold, 0.85f);
                }
            }
            if (best >= threshold)
                propose(CandidateOrigin::termCentricSingleWord, p, span, term, *tokens, bestAlias, best);
        }
    }

    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10) {
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         vocabularySet, pending, candidateEvidence);
    }
    return finalizePass(wordTimings, pending, candidateEvidence);
}

std::optional<VocabularyRescorer::NearestWord>
VocabularyRescorer::nearestWord(const std::vector<WordTiming>& wordTimings, double center) {
    std::optional<NearestWord> nearest;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        const double delta = std::fabs((wordTimings[i].startTime + wordTimings[i].endTime) * 0.5 - center);
        if (!nearest || delta < nearest->delta)
            nearest = NearestWord{static_cast<std::int64_t>(i), delta};
    }
    return nearest;
}

std::vector<std::int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings,
                                                          double start, double end, double fallbackRadius) {
    if (wordTimings.empty() || !(start < end))
        return {};
    std::vector<std::int64_t> collected;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        if (wordTimings[i].endTime < start)
            continue;
        if (wordTimings[i].startTime > end)
            break;
        collected.push_back(static_cast<std::int64_t>(i));
    }
    if (!collected.empty()) {
        std::vector<std::int64_t> run{collected.front()};
        for (std::size_t i = 1; i < collected.size() && collected[i] == run.back() + 1; ++i)
            run.push_back(collected[i]);
        return run;
    }
    const auto nearest = nearestWord(wordTimings, (start + end) * 0.5);
    if (nearest && nearest->delta <= fallbackRadius)
        return {nearest->index};
    return {};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs, double frameDuration,
    float cbw, double marginSeconds, const std::unordered_set<std::string>& vocabularyNormalizedSet,
    std::vector<PendingReplacement>& pendingReplacements,
    CandidateEvidenceCollector* candidateEvidence) const {
    auto detections =
        spotter_.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, -10.0f).detections;
    if (detections.empty())
        return;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::unordered_set<std::string> seen;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (shorterThan(term.text, vocabulary_.minTermLength))
            continue;
        const auto indices = wordIndices(wordTimings, detection.startTime, detection.endTime, 0.5);
        if (indices.empty() || indices.size() > 4)
            continue;
        const auto key = term.textLowercased + ":" + std::to_string(indices.front()) + ":" +
                         std::to_string(indices.size());
        if (!seen.insert(key).second)
            continue;
        const auto from = static_cast<std::size_t>(indices.front());
        const auto spanText = joinedWords(wordTimings, from, indices.size());
        const auto normSpan = normalizeForSimilarity(spanText);
        const auto forms = buildNormalizedForms(term);
        std::unordered_set<std::string> formSet;
        for (const auto& form : forms)
            formSet.insert(form.normalized);
        if ((vocabularyNormalizedSet.contains(normSpan) && !formSet.contains(normSpan)) ||
            normSpan == normalizeForSimilarity(term.text) || formSet.contains(normSpan))
            continue;
        const auto* tokens = tokensOf(term);
        if (tokens == nullptr)
            continue;
        std::size_t stopwordCount = 0;
        for (const auto index : indices) {
            if (stopwords().contains(
                    normalizeForSimilarity(wordTimings[static_cast<std::size_t>(index)].word)))
                ++stopwordCount;
        }
        if (stopwordCount == indices.size())
            continue;
        float best = 0;
        std::optional<std::string> bestAlias;
        for (const auto& form : forms) {
            const float similarity = stringSimilarity(normSpan, form.normalized);
            if (similarity > best) {
                best = similarity;
                bestAlias = form.matchedAlias;
            }
        }
        const float floor = indices.size() == 1 ? config_.spotterRescueMinSimilarity
                                                : config_.spotterRescueMultiWordMinSimilarity;
        if (best < std::max(floor, term.minSimilarity.value_or(0.0f)))
            continue;
        CTCMatchCandidate candidate{CandidateOrigin::spotterRescue,
                                    spanText,
                                    term.text,
                                    bestAlias,
                                    *tokens,
                                    best,
                                    static_cast<std::int64_t>(indices.size()),
                                    indices,
                                    tokenRange(indices, wordTimings),
                                    wordTimings[from].startTime,
                                    wordTimings[static_cast<std::size_t>(indices.back())].endTime};
        considerCandidate(std::move(candidate), logProbs, frameDuration, cbw, marginSeconds,
                          pendingReplacements, candidateEvidence);
    }
}

} // namespace corvenna
