#include "app/library/text_processing.h"

#include "platform/unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellorquin::TextProcessing {
namespace {

namespace unicode = platform::unicode;

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A UTF-16 offset that falls between the two halves of a surrogate pair names no position of the text.
bool isScalarBoundary(std::u16string_view text, std::size_t offset) {
    return offset == 0 || offset >= text.size() || !isLowSurrogate(text[offset]);
}

std::vector<std::string> words(std::string_view text) {
    const std::string lower = unicode::lowercased(text);
    std::vector<std::string> out;
    std::string current;
    for (std::string_view character : unicode::characters(lower)) {
        if (unicode::isLetter(character) || unicode::isNumber(character)) {
            current += character;
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        out.push_back(std::move(current));
    // Decomposed once here so that comparing two words is a plain string comparison.
    for (std::string& word : out)
        word = unicode::canonicallyDecomposed(word);
    return out;
}

// Every dictation applies the same vocabulary and snippets, and compiling their pattern costs more than
// matching a dictation with it: the patterns used last stay compiled. Keyed by the pattern's whole text, so
// a changed list compiles anew; the least recently used is dropped past the bound. A compiled pattern is
// immutable and shared between threads.
std::shared_ptr<const unicode::Regex> compiled(const std::string& pattern) {
    constexpr std::size_t kKept = 8;
    using Kept = std::list<std::pair<std::string, std::shared_ptr<const unicode::Regex>>>;
    static std::mutex mutex;
    static Kept kept; // the most recently used first
    const auto find = [&]() -> std::shared_ptr<const unicode::Regex> {
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->first == pattern) {
                kept.splice(kept.begin(), kept, it);
                return it->second;
            }
        }
        return nullptr;
    };
    {
        const std::scoped_lock lock(mutex);
        if (auto found = find())
            return found;
    }
    auto made = std::make_shared<const unicode::Regex>(pattern);
    const std::scoped_lock lock(mutex);
    if (auto found = find()) // another thread compiled it meanwhile
        return found;
    kept.emplace_front(pattern, made);
    if (kept.size() > kKept)
        kept.pop_back();
    return made;
}

} // namespace

std::string replaceVocabulary(std::string_view text, const Vocabulary& entries) {
    struct Candidate {
        const VocabularyEntry* entry;
        std::size_t length; // user-perceived characters of the phrase
    };
    std::vector<Candidate> candidates;
    for (const VocabularyEntry& entry : entries) {
        // Trimming only decides whether the phrase takes part; the phrase is used as stored.
        if (unicode::trimmed(entry.phrase).empty() || entry.replacement.empty())
            continue;
        candidates.push_back({&entry, unicode::characterCount(entry.phrase)});
    }
    if (candidates.empty())
        return std::string(text);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.length > b.length; });

    std::string alternatives;
    for (const Candidate& candidate : candidates) {
        if (!alternatives.empty())
            alternatives += '|';
        alternatives += unicode::Regex::escapedPattern(candidate.entry->phrase);
    }
    // Only the phrases ignore case. Under a case-insensitive flag ICU closes the boundary's sets over case,
    // which costs twenty times the rest of the compilation and adds one character, U+0345 (the Greek
    // ypogegrammeni folds to iota): that one is named instead.
    const std::shared_ptr<const unicode::Regex> pattern =
        compiled("(?<![\\p{L}\\p{N}_\\u0345])(?i:" + alternatives + ")(?![\\p{L}\\p{N}_\\u0345])");
    const unicode::Regex& regex = *pattern;
    if (!regex.valid())
        return std::string(text);

    const std::u16string source = unicode::toUtf16(text);
    std::u16string result;
    std::size_t copied = 0;
    bool changed = false;
    for (const auto& [begin, end] : regex.matchesUtf16(source)) {
        if (!isScalarBoundary(source, begin) || !isScalarBoundary(source, end))
            continue;
        const std::string matched = unicode::toUtf8(std::u16string_view(source).substr(begin, end - begin));
        const auto chosen =
            std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& candidate) {
                return unicode::equalsIgnoringCase(candidate.entry->phrase, matched);
            });
        if (chosen == candidates.end())
            continue;
        // Matches never overlap and come in text order, so the result is built front to back; the
        // replacement is copied as is, never read as a template.
        result.append(source, copied, begin - copied);
        result += unicode::toUtf16(chosen->entry->replacement);
        copied = end;
        changed = true;
    }
    if (!changed)
        return std::string(text);
    result.append(source, copied);
    return unicode::toUtf8(result);
}

double wordErrorRate(std::string_view reference, std::string_view hypothesis) {
    const std::vector<std::string> expected = words(reference);
    const std::vector<std::string> actual = words(hypothesis);
    if (expected.empty())
        return actual.empty() ? 0.0 : 1.0;

    // Each distinct word becomes a number once, so that the quadratic loop compares integers: the page
    // recomputes the rate on every keystroke over texts of thousands of words.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    const auto numbered = [&numbers](const std::vector<std::string>& text) {
        std::vector<std::uint32_t> result;
        result.reserve(text.size());
        for (const std::string& word : text)
            result.push_back(
                numbers.try_emplace(word, static_cast<std::uint32_t>(numbers.size())).first->second);
        return result;
    };
    const std::vector<std::uint32_t> ref = numbered(expected);
    const std::vector<std::uint32_t> hyp = numbered(actual);

    const std::size_t h = hyp.size();
    std::vector<std::uint32_t> previous(h + 1);
    std::vector<std::uint32_t> current(h + 1);
    for (std::size_t j = 0; j <= h; ++j)
        previous[j] = static_cast<std::uint32_t>(j);
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        const std::uint32_t word = ref[i - 1];
        current[0] = static_cast<std::uint32_t>(i);
        for (std::size_t j = 0; j < h; ++j) {
            const std::uint32_t substitution = previous[j] + (word == hyp[j] ? 0u : 1u);
            current[j + 1] = std::min({substitution, previous[j + 1] + 1, current[j] + 1});
        }
        std::swap(previous, current);
    }
    return static_cast<double>(previous[h]) / static_cast<double>(ref.size());
}

} // namespace vellorquin::TextProcessing
