// The word-centric pass and its candidate search.
#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

std::size_t characters(const std::string& text) {
    return platform::unicode::characterCount(text);
}

bool isSingleWord(const std::string& normalized) {
    return normalized.find(' ') == std::string::npos;
}

// The similarity of a run-together word, lowered by the square root of the length ratio.
float penalised(const std::string& runTogether, const std::string& target) {
    const auto a = static_cast<float>(characters(runTogether));
    const auto b = static_cast<float>(characters(target));
    const float plain = VocabularyRescorer::stringSimilarity(runTogether, target);
    if (a == 0 || b == 0)
        return plain;
    return plain * std::sqrt(std::min(a, b) / std::max(a, b));
}

std::string phrase(const std::string& word, const std::vector<std::string>& adjacent, std::size_t words) {
    std::string out = word;
    for (std::size_t i = 0; i + 1 < words; ++i)
        out += " " + adjacent[i];
    return out;
}

} // namespace

VocabularyRescorer VocabularyRescorer::withWordCentricPass(bool indexed,
                                                           std::int64_t bkTreeMaxDistance) const {
    VocabularyRescorer copy = *this;
    copy.useBKTree_ = true;
    copy.bkTreeMaxDistance_ = bkTreeMaxDistance;
    if (indexed)
        copy.bkTree_.emplace(vocabulary_.terms);
    else
        copy.bkTree_.reset();
    return copy;
}

std::vector<VocabularyRescorer::CandidateMatch>
VocabularyRescorer::findCandidateTermsForWord(const std::string& normalizedWord,
                                              const std::vector<std::string>& adjacent, float minSimilarity,
                                              std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty())
        return matches;
    const auto admit = [&](const CustomVocabularyTerm& term, float similarity, std::int64_t span) {
        if (similarity >= term.minSimilarity.value_or(minSimilarity))
            matches.push_back({term, similarity, span});
    };
    const bool firstUsable = !adjacent.empty() && !adjacent[0].empty();
    const bool twoUsable = adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty();
    const std::string twoTogether = firstUsable ? normalizedWord + adjacent[0] : std::string();
    const std::string threeTogether = twoUsable ? normalizedWord + adjacent[0] + adjacent[1] : std::string();
    const std::size_t phraseLimit = std::min<std::size_t>(adjacent.size(), 3) + 1;

    if (!useBKTree_ || !bkTree_) {
        for (const auto& term : vocabulary_.terms) {
            const auto t = normalizeForSimilarity(term.text);
            if (t.empty())
                continue;
            if (isSingleWord(t)) {
                admit(term, stringSimilarity(normalizedWord, t), 1);
                if (firstUsable)
                    admit(term, penalised(twoTogether, t), 2);
                if (twoUsable && characters(threeTogether) >= 6)
                    admit(term, penalised(threeTogether, t), 3);
            } else if (!adjacent.empty()) {
                for (std::size_t k = 2; k <= phraseLimit; ++k)
                    admit(term, stringSimilarity(phrase(normalizedWord, adjacent, k), t),
                          static_cast<std::int64_t>(k));
            }
        }
    } else {
        const float floor = std::min(searchFloor.value_or(minSimilarity), minSimilarity);
        // A floor that is not a number forms no radius: nothing is searched.
        const auto radius = [&](const std::string& query, std::int64_t cap,
                                bool exactLength) -> std::optional<std::int64_t> {
            if (!std::isfinite(floor))
                return std::nullopt;
            const auto length = exactLength ? characters(query) : std::max<std::size_t>(3, characters(query));
            const float span = (1.0f - floor) * static_cast<float>(length);
            return std::min(cap, static_cast<std::int64_t>(span));
        };
        const auto search = [&](const std::string& query, std::int64_t cap, bool exactLength, auto&& judge) {
            if (const auto r = radius(query, cap, exactLength)) {
                for (const auto& result : bkTree_->search(query, *r))
                    judge(result);
            }
        };
        search(normalizedWord, bkTreeMaxDistance_, false, [&](const BKTree::SearchResult& result) {
            admit(result.term, stringSimilarity(normalizedWord, result.normalizedText), 1);
        });
        if (!adjacent.empty()) {
            if (firstUsable) {
                search(twoTogether, bkTreeMaxDistance_, false, [&](const BKTree::SearchResult& result) {
                    admit(result.term, penalised(twoTogether, result.normalizedText), 2);
                });
            }
            if (twoUsable && characters(threeTogether) > 5) {
                search(threeTogether, bkTreeMaxDistance_, true, [&](const BKTree::SearchResult& result) {
                    admit(result.term, penalised(threeTogether, result.normalizedText), 3);
                });
            }
            for (std::size_t k = 2; k <= phraseLimit; ++k) {
                const auto text = phrase(normalizedWord, adjacent, k);
                search(text, bkTreeMaxDistance_ + 1, false, [&](const BKTree::SearchResult& result) {
                    admit(result.term, stringSimilarity(text, result.normalizedText),
                          static_cast<std::int64_t>(k));
                });
            }
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity)
            return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings,
    const CtcLogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity, CandidateEvidenceCollector* candidateEvidence) const {
    if (wordTimings.empty() || logProbs.empty())
        return {transcript, {}, false, {}};
    std::vector<PendingReplacement> pending;
    const auto vocabularySet = buildVocabularyNormalizedSet();

    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary_.terms)
        searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));
    std::vector<std::string> normalized;
    for (const auto& word : wordTimings)
        normalized.push_back(normalizeForSimilarity(word.word));
    const std::size_t n = normalized.size();

    for (std::size_t i = 0; i < n; ++i) {
        if (normalized[i].empty())
            continue;
        std::vector<std::string> adjacent;
        for (std::size_t j = i + 1; j < n && j <= i + 3 && !normalized[j].empty(); ++j)
            adjacent.push_back(normalized[j]);
        for (const auto& match :
             findCandidateTermsForWord(normalized[i], adjacent, minSimilarity, searchFloor)) {
            const auto& term = match.term;
            if (static_cast<std::int64_t>(platform::unicode::characterCount(term.text)) <
                vocabulary_.minTermLength)
                continue;
            const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
            if (!tokens || tokens->empty())
                continue;
            const auto span = static_cast<std::size_t>(match.spanLength);
            if (span < 1 || i + span > n)
                continue;
            std::string normSpan = normalized[i];
            for (std::size_t j = i + 1; j < i + span; ++j)
                normSpan += " " + normalized[j];
            if (normSpan == normalizeForSimilarity(term.text))
                continue;
            if (vocabularySet.contains(normSpan)) {
                const auto forms = buildNormalizedForms(term);
                const bool own = std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& form) {
                    return form.normalized == normSpan;
                });
                if (!own)
                    continue;
            }
            const float termMin = term.minSimilarity.value_or(minSimilarity);
            float threshold = 0;
            if (span == 1) {
                threshold = checkLengthRatioRules(normalized[i], term.text, match.similarity, termMin);
                if (stopwords().contains(normalized[i]))
                    continue;
            } else {
                threshold = std::max(termMin, 0.55f);
                for (std::size_t j = i; j < i + span; ++j) {
                    if (multiWordStopwords().contains(normalized[j]))
                        threshold = std::max(threshold, 0.85f);
                }
            }
            if (match.similarity < threshold)
                continue;
            std::string original = wordTimings[i].word;
            std::vector<std::int64_t> indices{static_cast<std::int64_t>(i)};
            for (std::size_t j = i + 1; j < i + span; ++j) {
                original += " " + wordTimings[j].word;
                indices.push_back(static_cast<std::int64_t>(j));
            }
            CTCMatchCandidate candidate{CandidateOrigin::wordCentric,
                                        std::move(original),
                                        term.text,
                                        std::nullopt,
                                        *tokens,
                                        match.similarity,
                                        match.spanLength,
                                        indices,
                                        tokenRange(indices, wordTimings),
                                        wordTimings[i].startTime,
                                        wordTimings[i + span - 1].endTime};
            considerCandidate(std::move(candidate), logProbs, frameDuration, cbw, marginSeconds, pending,
                              candidateEvidence);
        }
    }
    return finalizePass(wordTimings, pending, candidateEvidence);
}

} // namespace corvenna
