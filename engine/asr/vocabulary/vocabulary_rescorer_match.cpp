#include "engine/asr/vocabulary/context_biasing_constants.h"
#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "engine/foundation/number_text.h"
#include "platform/unicode.h"

#include <cmath>
#include <limits>

namespace corvenna {
namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

std::optional<float> finite(float value) {
    return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

std::string firstWord(const std::string& phrase) {
    const auto begin = phrase.find_first_not_of(' ');
    if (begin == std::string::npos)
        return phrase;
    const auto end = phrase.find(' ', begin);
    return phrase.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::unordered_set<std::string> wordSet(std::initializer_list<const char*> words) {
    return std::unordered_set<std::string>(words.begin(), words.end());
}

} // namespace

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const auto words = wordSet(
        {"a",      "an",      "the",   "some",  "any",  "no",   "every", "each",    "all",   "and",   "or",
         "but",    "so",      "if",    "then",  "than", "as",   "in",    "on",      "at",    "to",    "for",
         "of",     "with",    "by",    "from",  "up",   "down", "out",   "about",   "into",  "over",  "after",
         "before", "between", "under", "is",    "are",  "was",  "were",  "be",      "been",  "being", "am",
         "have",   "has",     "had",   "do",    "does", "did",  "will",  "would",   "can",   "could", "go",
         "goes",   "went",    "come",  "comes", "came", "get",  "got",   "take",    "took",  "make",  "made",
         "say",    "said",    "see",   "saw",   "know", "knew", "think", "thought", "i",     "you",   "he",
         "she",    "it",      "we",    "they",  "me",   "him",  "her",   "us",      "them",  "my",    "your",
         "his",    "its",     "our",   "their", "this", "that", "these", "those",   "who",   "what",  "which",
         "where",  "when",    "how",   "why",   "just", "also", "only",  "even",    "still", "now",   "here",
         "there",  "very",    "well",  "back",  "way",  "own",  "new",   "old",     "good",  "great", "first",
         "last"});
    return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const auto words = wordSet(
        {"a",      "an",      "the",   "some", "any",  "no",    "every", "each",  "all",   "and",   "or",
         "but",    "so",      "if",    "then", "than", "as",    "in",    "on",    "at",    "to",    "for",
         "of",     "with",    "by",    "from", "up",   "down",  "out",   "about", "into",  "over",  "after",
         "before", "between", "under", "is",   "are",  "was",   "were",  "be",    "been",  "being", "am",
         "have",   "has",     "had",   "do",   "does", "did",   "will",  "would", "can",   "could", "i",
         "you",    "he",      "she",   "it",   "we",   "they",  "me",    "him",   "her",   "us",    "them",
         "my",     "your",    "his",   "its",  "our",  "their", "this",  "that",  "these", "those", "who",
         "what",   "which",   "where", "when", "how",  "why"});
    return words;
}

std::optional<IndexRange> VocabularyRescorer::tokenRange(const std::vector<std::int64_t>& indices,
                                                         const std::vector<WordTiming>& wordTimings) {
    if (indices.empty())
        return std::nullopt;
    const auto count = static_cast<std::int64_t>(wordTimings.size());
    for (const auto index : indices) {
        if (index < 0 || index >= count)
            return std::nullopt;
    }
    const auto& first = wordTimings[static_cast<std::size_t>(indices[0])].tokenRange;
    if (!first)
        return std::nullopt;
    IndexRange range = *first;
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const auto& next = wordTimings[static_cast<std::size_t>(indices[i])].tokenRange;
        if (indices[i] != indices[i - 1] + 1 || !next || next->lower != range.upper)
            return std::nullopt;
        range.upper = next->upper;
    }
    return range;
}

float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float /*currentSimilarity*/, float minSimilarity) {
    const auto wordLength = platform::unicode::characterCount(normalizedWord);
    const auto termLength = platform::unicode::characterCount(vocabTerm);
    if (termLength == 0)
        return minSimilarity;
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        static_cast<std::int64_t>(wordLength) <= ContextBiasingConstants::shortWordMaxLength)
        return std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    return minSimilarity;
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbMatrix& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    CTCMatchResult result;
    result.replacement = candidate.vocabTerm;
    result.originalScore = kNegativeInfinity;
    // A frame duration or span time that cannot place a window gives no comparison rather than a guess.
    const double margin = marginSeconds / frameDuration;
    const double start = candidate.spanStartTime / frameDuration;
    const double end = candidate.spanEndTime / frameDuration;
    constexpr double limit = 9.0e18;
    if (!(frameDuration > 0) || !std::isfinite(margin) || !std::isfinite(start) || !std::isfinite(end) ||
        std::fabs(margin) > limit || std::fabs(start) > limit || std::fabs(end) > limit) {
        result.boostedVocabScore = kNegativeInfinity;
        result.reason = "CTC comparison unavailable: the span's time window is not finite";
        return result;
    }
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    const auto marginFrames = static_cast<std::int64_t>(margin);
    const auto searchStart = std::max<std::int64_t>(0, static_cast<std::int64_t>(start) - marginFrames);
    const auto searchEnd = std::min(static_cast<std::int64_t>(end) + marginFrames, frames);
    const auto scoreOf = [&](const std::vector<std::int64_t>& tokens) {
        return spotter_.ctcWordSpotConstrained(logProbs, tokens, searchStart, searchEnd).score;
    };

    const float scoreGiven = scoreOf(candidate.vocabTokens);
    if (!ctcTokenizer_) {
        result.boostedVocabScore = scoreGiven;
        result.rawVocabularyCTCScore = finite(scoreGiven);
        result.reason = "No tokenizer available";
        return result;
    }
    std::vector<std::int64_t> chosen = candidate.vocabTokens;
    float vocabScore = scoreGiven;
    const auto alternative = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
    if (!alternative.empty() && alternative != candidate.vocabTokens) {
        const float scoreAlternative = scoreOf(alternative);
        if (scoreGiven < scoreAlternative) {
            chosen = alternative;
            vocabScore = scoreAlternative;
        }
    }
    // A phrase of only boundaries and unknown pieces would be scored as a pause or as noise: no comparison.
    const auto original = ctcTokenizer_->termTokens(candidate.originalPhrase);
    if (original.empty()) {
        result.boostedVocabScore = vocabScore;
        result.rawVocabularyCTCScore = finite(vocabScore);
        result.reason = "Empty tokens for original phrase";
        return result;
    }
    const float originalScore = scoreOf(original);
    const float boost = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(chosen.size()));
    const float boosted = vocabScore + boost;
    result.shouldReplace = originalScore < boosted;
    result.comparisonWasPerformed = true;
    result.originalScore = originalScore;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finite(vocabScore);
    result.rawOriginalCTCScore = finite(originalScore);
    result.effectiveBoost = finite(boost);
    result.replacement = preserveCapitalization(firstWord(candidate.originalPhrase), candidate.vocabTerm);
    result.reason = std::string(candidate.spanLength < 2 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)") + ": '" +
                    candidate.vocabTerm + "'=" + number_text::fixed(boosted, 2) + " " +
                    (result.shouldReplace ? ">" : "<=") + " '" + candidate.originalPhrase +
                    "'=" + number_text::fixed(originalScore, 2);
    return result;
}

} // namespace corvenna
