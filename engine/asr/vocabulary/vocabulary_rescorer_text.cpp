#include "engine/asr/vocabulary/string_utils.h"
#include "engine/asr/vocabulary/vocabulary_rescorer.h"
#include "platform/unicode.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

bool inSimilarityAlphabet(char32_t scalar) {
    return unicode::isInCategoryClass(scalar, 'L') || unicode::isInCategoryClass(scalar, 'M') ||
           unicode::isInCategoryClass(scalar, 'N') || scalar == U'\'' || scalar == U'-';
}

// A character that is exactly one of the scalars.
bool isOneOf(std::string_view character, std::u32string_view members) {
    const auto scalars = unicode::scalars(character);
    return scalars.size() == 1 && members.find(scalars[0]) != std::u32string_view::npos;
}

constexpr std::u32string_view kLeadingQuotationWrappers = U"\u0022\u201C\u00AB\u2039\u300C\u300E";
constexpr std::u32string_view kTrailingQuotationWrappers = U"\u0022\u201D\u00BB\u203A\u300D\u300F";
constexpr std::u32string_view kTrailingSentencePunctuation = U"\u002E\u002C\u003B\u2026\u3002\u3001\uFF1B";
constexpr std::u32string_view kTechnicalPunctuation = U"#.@%&*/\\_-`'\u2019^";

bool isLetterOrNumber(std::string_view character) {
    return unicode::isLetter(character) || unicode::isNumber(character);
}

bool isSafeLexicalBoundary(std::string_view character) {
    if (isLetterOrNumber(character) || isOneOf(character, kTechnicalPunctuation))
        return true;
    bool counted = false;
    for (const char32_t scalar : unicode::scalars(character)) {
        const auto category = unicode::generalCategory(scalar);
        if (category == "Mn" || category == "Mc" || category == "Me")
            continue;
        if (category != "Sm" && category != "Sc")
            return false;
        counted = true;
    }
    return counted;
}

// Whether the first character of a text is upper-case (lower-case): one scalar with that property, or a cased
// character that the mapping leaves unchanged.
bool firstCharacterHasCase(std::string_view character, bool upper) {
    const auto scalars = unicode::scalars(character);
    if (scalars.empty())
        return false;
    if (scalars.size() == 1 && (upper ? unicode::isUppercase(scalars[0]) : unicode::isLowercase(scalars[0])))
        return true;
    const bool cased =
        std::any_of(scalars.begin(), scalars.end(), [](char32_t s) { return unicode::isCased(s); });
    return cased && (upper ? unicode::uppercased(character) : unicode::lowercased(character)) == character;
}

// The texts's characters as byte offsets: bounds[i] is where character i begins, bounds.back() the end.
std::vector<std::size_t> characterBounds(std::string_view text) {
    std::vector<std::size_t> bounds;
    std::size_t at = 0;
    for (const auto character : unicode::characters(text)) {
        bounds.push_back(at);
        at += character.size();
    }
    bounds.push_back(text.size());
    return bounds;
}

} // namespace

std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    std::string result;
    bool separator = true;
    for (const char32_t scalar : unicode::scalars(unicode::lowercased(text))) {
        if (inSimilarityAlphabet(scalar)) {
            unicode::appendScalar(result, scalar);
            separator = false;
        } else if (scalar == U' ' || scalar == U'\t' || scalar == U'\n') {
            if (!separator && !result.empty()) {
                result += ' ';
                separator = true;
            }
        }
    }
    return std::string(unicode::trimmed(result));
}

float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    const auto lowerA = unicode::lowercased(a);
    const auto lowerB = unicode::lowercased(b);
    CharacterInterner interner;
    const auto first = interner.intern(lowerA);
    const auto second = interner.intern(lowerB);
    const auto longest = std::max(first.size(), second.size());
    if (longest == 0)
        return 1.0f;
    const auto distance = StringUtils::levenshteinDistance(first, second);
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longest);
}

std::vector<VocabularyRescorer::NormalizedForm>
VocabularyRescorer::normalizedForms(const std::string& canonicalTerm,
                                    const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& text, std::optional<std::string> alias) {
        auto normalized = normalizeForSimilarity(text);
        if (normalized.empty() || !seen.insert(normalized).second)
            return;
        std::int64_t words = 0;
        bool inWord = false;
        for (const char c : normalized) {
            if (c != ' ' && !inWord)
                ++words;
            inWord = c != ' ';
        }
        forms.push_back({std::move(normalized), words, std::move(alias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const auto& alias : aliases)
        add(alias, alias);
    return forms;
}

std::vector<VocabularyRescorer::NormalizedForm>
VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const {
    std::vector<std::string> aliases;
    for (const auto& other : vocabulary_.terms) {
        if (other.textLowercased == term.textLowercased && other.aliases)
            aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
    }
    if (term.aliases)
        aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    return normalizedForms(term.text, aliases);
}

std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::unordered_set<std::string> set;
    const auto insert = [&](const std::string& text) {
        auto normalized = normalizeForSimilarity(text);
        if (!normalized.empty())
            set.insert(std::move(normalized));
    };
    for (const auto& term : vocabulary_.terms) {
        insert(term.text);
        if (term.aliases) {
            for (const auto& alias : *term.aliases)
                insert(alias);
        }
    }
    return set;
}

std::string VocabularyRescorer::preserveCapitalization(std::string_view original,
                                                       std::string_view replacement) {
    if (original.empty() || replacement.empty())
        return std::string(replacement);
    const auto first = unicode::firstCharacters(original, 1);
    const auto replacementFirst = unicode::firstCharacters(replacement, 1);
    if (firstCharacterHasCase(first, true) && firstCharacterHasCase(replacementFirst, false))
        return unicode::uppercased(replacementFirst) +
               std::string(replacement.substr(replacementFirst.size()));
    return std::string(replacement);
}

std::optional<std::string> VocabularyRescorer::substring(std::string_view text, IndexRange utf8Range) {
    if (utf8Range.lower < 0 || utf8Range.upper > static_cast<std::int64_t>(text.size()) ||
        utf8Range.upper < utf8Range.lower)
        return std::nullopt;
    const auto bounds = characterBounds(text);
    const auto isBound = [&](std::int64_t at) {
        return std::binary_search(bounds.begin(), bounds.end(), static_cast<std::size_t>(at));
    };
    if (!isBound(utf8Range.lower) || !isBound(utf8Range.upper))
        return std::nullopt;
    return std::string(text.substr(static_cast<std::size_t>(utf8Range.lower),
                                   static_cast<std::size_t>(utf8Range.upper - utf8Range.lower)));
}

std::vector<std::optional<IndexRange>>
VocabularyRescorer::alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                               const std::vector<std::string>& baseWords) {
    const std::vector<std::optional<IndexRange>> none(baseWords.size());
    if (baseWords.empty())
        return {};
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& word) { return word.empty(); }))
        return none;
    const auto characters = unicode::characters(baseText);
    const auto bounds = characterBounds(baseText);
    const auto count = characters.size();
    std::map<std::size_t, std::size_t> characterAtByte;
    for (std::size_t i = 0; i < bounds.size(); ++i)
        characterAtByte.emplace(bounds[i], i);
    const auto firstLetterOrNumber = [&](std::size_t from) {
        for (std::size_t i = from; i < count; ++i) {
            if (isLetterOrNumber(characters[i]))
                return i;
        }
        return count;
    };

    struct Frame {
        std::size_t wordIndex;
        std::size_t cursor;
        std::size_t limit;
        std::optional<std::size_t> next;
        int alignmentsAtEntry;
    };
    std::vector<Frame> stack{{0, 0, firstLetterOrNumber(0), 0, 0}};
    std::vector<std::pair<std::size_t, std::size_t>> matched;
    std::vector<std::pair<std::size_t, std::size_t>> firstAlignment;
    int alignments = 0;
    std::set<std::pair<std::size_t, std::size_t>> deadEnds;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.wordIndex == baseWords.size()) {
            if (top.limit == count && ++alignments == 1)
                firstAlignment = matched;
            stack.pop_back();
            matched.pop_back();
            if (alignments >= 2)
                break;
            continue;
        }
        if (!top.next || *top.next >= count) {
            if (alignments == top.alignmentsAtEntry)
                deadEnds.insert({top.wordIndex, top.cursor});
            const bool isRoot = stack.size() == 1;
            stack.pop_back();
            if (!isRoot)
                matched.pop_back();
            continue;
        }
        const std::size_t p = *top.next;
        top.next = p < top.limit ? std::optional<std::size_t>(p + 1) : std::nullopt;
        const std::string& word = baseWords[top.wordIndex];
        if (!baseText.substr(bounds[p]).starts_with(word))
            continue;
        const auto end = characterAtByte.find(bounds[p] + word.size());
        if (end == characterAtByte.end() || deadEnds.contains({top.wordIndex + 1, end->second}))
            continue;
        matched.emplace_back(p, end->second);
        const Frame next{top.wordIndex + 1, end->second, firstLetterOrNumber(end->second), end->second,
                         alignments};
        stack.push_back(next);
    }
    if (alignments != 1)
        return none;

    std::vector<std::optional<IndexRange>> ranges;
    for (auto [lo, hi] : firstAlignment) {
        std::optional<IndexRange> range;
        while (lo < hi && isOneOf(characters[lo], kLeadingQuotationWrappers))
            ++lo;
        bool empty = lo >= hi;
        while (!empty && (isOneOf(characters[hi - 1], kTrailingQuotationWrappers) ||
                          isOneOf(characters[hi - 1], kTrailingSentencePunctuation))) {
            --hi;
            empty = lo >= hi;
        }
        if (!empty && isSafeLexicalBoundary(characters[lo]) && isSafeLexicalBoundary(characters[hi - 1]))
            range = IndexRange{static_cast<std::int64_t>(bounds[lo]), static_cast<std::int64_t>(bounds[hi])};
        ranges.push_back(range);
    }
    return ranges;
}

} // namespace corvenna
