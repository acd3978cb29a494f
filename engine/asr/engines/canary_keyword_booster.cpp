#include "engine/asr/engines/canary_keyword_booster.h"

#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

// The pieces of the text between single spaces, empty ones dropped.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            result.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::string joined(std::vector<std::string>::const_iterator first,
                   std::vector<std::string>::const_iterator last) {
    std::string text;
    for (auto word = first; word != last; ++word) {
        if (word != first)
            text += ' ';
        text += *word;
    }
    return text;
}

struct Kept {
    CustomVocabularyTerm term;
    float score;
    double startTime;
    std::size_t wordCount;
};

// The word window of the term's size most like the term (the first of equal ones), when any is like it at
// all.
std::optional<std::pair<std::size_t, float>> bestWindow(const std::vector<std::string>& text,
                                                        const Kept& entry) {
    const std::size_t size = std::max<std::size_t>(entry.wordCount, 1);
    std::optional<std::pair<std::size_t, float>> best;
    float bestSimilarity = 0.0f;
    for (std::size_t at = 0; at + size <= text.size(); ++at) {
        const auto window =
            CanaryKeywordBooster::normalize(joined(text.begin() + static_cast<std::ptrdiff_t>(at),
                                                   text.begin() + static_cast<std::ptrdiff_t>(at + size)));
        const float similarity = VocabularyRescorer::stringSimilarity(window, entry.term.textLowercased);
        if (similarity > bestSimilarity) {
            bestSimilarity = similarity;
            best = {at, similarity};
        }
    }
    return best;
}

} // namespace

CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter, CtcTokenizer tokenizer, float minScore,
                                           float minSimilarity, float maxSimilarity, bool insertOnMiss,
                                           float insertScoreFloor)
    : spotter_(std::move(spotter)), tokenizer_(std::move(tokenizer)), minScore_(minScore),
      minSimilarity_(minSimilarity), maxSimilarity_(maxSimilarity), insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {}

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor, std::stop_token stop) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false, stop);
    auto models = CtcModels::load(folder, CtcModelVariant::ctc110m, stop);
    auto tokenizer = CtcTokenizer::load(CtcTokenizer::getCtcModelDirectory());
    const auto blank = static_cast<std::int64_t>(models.vocabulary.size());
    return CanaryKeywordBooster(CtcKeywordSpotter(std::move(models), blank), std::move(tokenizer), minScore,
                                minSimilarity, defaultMaxSimilarity, insertOnMiss, insertScoreFloor);
}

std::size_t CanaryKeywordBooster::insertionPosition(double startTime, double duration,
                                                    std::size_t wordCount) {
    double share = startTime / duration;
    if (std::isnan(share) || share < 0.0)
        share = 0.0;
    share = std::min(share, 1.0);
    const double position = std::round(share * static_cast<double>(wordCount));
    return std::min(static_cast<std::size_t>(position), wordCount);
}

std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::string result;
    for (const char32_t scalar : unicode::scalars(unicode::lowercased(text))) {
        if (!unicode::isInCategoryClass(scalar, 'P'))
            unicode::appendScalar(result, scalar);
    }
    return result;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(std::string_view transcript,
                                                         std::span<const float> audioSamples,
                                                         const CustomVocabularyContext& vocabulary,
                                                         std::stop_token stop) const {
    CustomVocabularyContext tokenized = vocabulary;
    tokenized.terms = CustomVocabularyContext::withCtcTokens(vocabulary.terms, tokenizer_).first;
    const auto spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, tokenized, minScore_, stop);

    // The best detection of each lower-case term text; an equal score keeps the earlier one.
    std::map<std::string, Kept> best;
    for (const auto& detection : spotted.detections) {
        if (!(detection.score >= minScore_))
            continue;
        const auto& key = detection.term.textLowercased;
        const auto found = best.find(key);
        if (found == best.end()) {
            best.emplace(key, Kept{detection.term, detection.score, detection.startTime,
                                   words(detection.term.text).size()});
        } else if (detection.score > found->second.score) {
            found->second =
                Kept{detection.term, detection.score, detection.startTime, words(detection.term.text).size()};
        }
    }
    Result result;
    for (const auto& [key, entry] : best)
        result.detected.push_back(entry.term.text);
    std::sort(result.detected.begin(), result.detected.end());
    if (best.empty()) {
        result.text = std::string(transcript);
        return result;
    }

    // More words first, then the higher score; the key order settles the rest.
    std::vector<Kept> order;
    for (auto& [key, entry] : best)
        order.push_back(std::move(entry));
    std::stable_sort(order.begin(), order.end(), [](const Kept& a, const Kept& b) {
        if (a.wordCount != b.wordCount)
            return a.wordCount > b.wordCount;
        return a.score > b.score;
    });

    auto text = words(transcript);
    const double duration = std::max(
        static_cast<double>(audioSamples.size()) / static_cast<double>(CtcKeywordSpotter::sampleRate), 0.001);
    for (const auto& entry : order) {
        if (unicode::lowercased(joined(text.begin(), text.end())).find(entry.term.textLowercased) !=
            std::string::npos)
            continue;
        const auto termWords = words(entry.term.text);
        if (termWords.empty())
            continue;
        const auto window = bestWindow(text, entry);
        if (window && window->second >= minSimilarity_ && window->second < maxSimilarity_) {
            const auto first = text.begin() + static_cast<std::ptrdiff_t>(window->first);
            const auto size = static_cast<std::ptrdiff_t>(std::max<std::size_t>(entry.wordCount, 1));
            text.erase(first, first + size);
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(window->first), termWords.begin(),
                        termWords.end());
            result.applied.push_back(entry.term.text);
        } else if (insertOnMiss_ && entry.score >= insertScoreFloor_ && !text.empty()) {
            const auto at = insertionPosition(entry.startTime, duration, text.size());
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
        }
    }
    result.text = joined(text.begin(), text.end());
    return result;
}

} // namespace corvenna
