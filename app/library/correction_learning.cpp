#include "app/library/correction_learning.h"

#include "app/library/text_processing.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace vellorquin {

std::string CorrectionSuggestion::id() const {
    std::string out = platform::unicode::lowercased(phrase);
    out += '\0';
    out += replacement;
    return out;
}

namespace CorrectionLearning {
namespace {

namespace unicode = platform::unicode;

// Letters and numbers, optionally joined by apostrophes, underscores or hyphens: don't, don’t, e-mail,
// snake_case are one word each.
constexpr std::string_view kWordPattern = "[\\p{L}\\p{N}]+(?:['\u2019_-][\\p{L}\\p{N}]+)*";

constexpr std::size_t kMaxWords = 500;
constexpr std::size_t kMaxRunWords = 6;
constexpr std::size_t kMaxLength = 150; // user-perceived characters of a phrase or replacement
constexpr std::size_t kMaxSuggestions = 20;

// One alignment step: a kept word, or a replacement with the old word, the new word or both.
struct Edit {
    bool same = false;
    std::optional<std::string_view> oldWord;
    std::optional<std::string_view> newWord;

    static Edit kept() { return {true, std::nullopt, std::nullopt}; }
    static Edit substitution(std::string_view o, std::string_view n) { return {false, o, n}; }
    static Edit deletion(std::string_view o) { return {false, o, std::nullopt}; }
    static Edit insertion(std::string_view n) { return {false, std::nullopt, n}; }
};

std::vector<Edit> align(const std::vector<std::string>& oldWords, const std::vector<std::string>& newWords) {
    const std::size_t n = oldWords.size();
    const std::size_t m = newWords.size();
    std::vector<std::size_t> table((n + 1) * (m + 1));
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return table[i * (m + 1) + j]; };
    for (std::size_t j = 0; j <= m; ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i <= n; ++i) {
        at(i, 0) = i;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = oldWords[i - 1] == newWords[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j - 1) + cost, at(i - 1, j) + 1, at(i, j - 1) + 1});
        }
    }

    std::vector<Edit> steps;
    std::size_t i = n;
    std::size_t j = m;
    while (i > 0 && j > 0) {
        if (oldWords[i - 1] == newWords[j - 1]) {
            steps.push_back(Edit::kept());
            --i, --j;
        } else if (at(i, j) == at(i - 1, j - 1) + 1) {
            steps.push_back(Edit::substitution(oldWords[i - 1], newWords[j - 1]));
            --i, --j;
        } else if (at(i, j) == at(i - 1, j) + 1) {
            steps.push_back(Edit::deletion(oldWords[i - 1]));
            --i;
        } else {
            steps.push_back(Edit::insertion(newWords[j - 1]));
            --j;
        }
    }
    for (; i > 0; --i)
        steps.push_back(Edit::deletion(oldWords[i - 1]));
    for (; j > 0; --j)
        steps.push_back(Edit::insertion(newWords[j - 1]));
    std::reverse(steps.begin(), steps.end());
    return steps;
}

std::string joined(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view word : words) {
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

// Whether the phrase stands in the text exactly where vocabulary replacement would find it.
bool occursAsVocabulary(std::string_view text, const std::string& phrase) {
    static const std::string kMarker("\0CORRECTION\0", 12); // no transcript contains NUL characters
    return TextProcessing::replaceVocabulary(text, {{platform::Uuid::random(), phrase, kMarker}}) != text;
}

} // namespace

std::vector<CorrectionSuggestion> suggestions(std::string_view original, std::string_view edited,
                                              std::string_view recognized) {
    const unicode::Regex wordPattern(kWordPattern);
    if (!wordPattern.valid())
        return {};
    const std::vector<std::string> oldWords = wordPattern.matches(original);
    const std::vector<std::string> newWords = wordPattern.matches(edited);
    if (oldWords.empty() || newWords.empty() || oldWords.size() > kMaxWords || newWords.size() > kMaxWords) {
        return {};
    }

    std::vector<CorrectionSuggestion> found;
    std::vector<std::string_view> runOld;
    std::vector<std::string_view> runNew;
    const auto closeRun = [&] {
        const bool sized = !runOld.empty() && !runNew.empty() && runOld.size() <= kMaxRunWords &&
                           runNew.size() <= kMaxRunWords;
        if (sized) {
            CorrectionSuggestion suggestion{joined(runOld), joined(runNew)};
            if (suggestion.phrase != suggestion.replacement &&
                unicode::characterCount(suggestion.phrase) <= kMaxLength &&
                unicode::characterCount(suggestion.replacement) <= kMaxLength &&
                occursAsVocabulary(recognized, suggestion.phrase) &&
                std::find(found.begin(), found.end(), suggestion) == found.end()) {
                found.push_back(std::move(suggestion));
            }
        }
        runOld.clear();
        runNew.clear();
    };
    for (const Edit& step : align(oldWords, newWords)) {
        if (step.same) {
            closeRun();
            continue;
        }
        if (step.oldWord)
            runOld.push_back(*step.oldWord);
        if (step.newWord)
            runNew.push_back(*step.newWord);
    }
    closeRun();

    if (found.size() > kMaxSuggestions)
        found.resize(kMaxSuggestions);
    return found;
}

} // namespace CorrectionLearning
} // namespace vellorquin
