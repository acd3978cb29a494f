#include "engine/synthesis/frontend/european/english_word_resolver.h"

#include "engine/synthesis/frontend/european/english_text_normalizer.h"
#include "platform/ascii.h"
#include "platform/error.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

// Words longer than this get prefix sums, so that each level of a long possessive chain costs little.
constexpr std::size_t kLongWordBytes = 256;

bool keepsInKey(char32_t scalar) {
    if (scalar == U'\'')
        return true;
    const std::string_view category = unicode::generalCategory(scalar);
    return category[0] == 'L' || category[0] == 'M' || category == "Nd";
}

bool asciiKeepsInKey(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
}

std::string loweredText(std::string_view word) {
    return platform::ascii::isAscii(word) ? platform::ascii::lowercased(word) : unicode::lowercased(word);
}

// The word lower-cased, then reduced to its letters, marks, decimal digits and apostrophes.
std::string keyText(std::string_view word) {
    std::string out;
    if (platform::ascii::isAscii(word)) {
        for (char c : word) {
            if (asciiKeepsInKey(c))
                out.push_back(platform::ascii::lowercased(c));
        }
        return out;
    }
    for (char32_t scalar : unicode::scalars(unicode::lowercased(word))) {
        if (keepsInKey(scalar))
            unicode::appendScalar(out, scalar);
    }
    return out;
}

std::string joined(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& token : tokens)
        out += token;
    return out;
}

bool inSet(std::string_view character, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

// Appends the possessive ending that follows the last character of the text ("s" after a voiceless
// non-sibilant, "ᵻz" after a sibilant, else "z") and keeps `last` the text's last character.
void appendPossessiveEnding(std::string& text, std::string& last) {
    std::string_view ending = "z";
    if (inSet(last, {"p", "t", "k", "f", "\u03B8"}))
        ending = "s";
    else if (inSet(last, {"s", "z", "\u0283", "\u0292", "\u02A7", "\u02A4"}))
        ending = "\u1D7Bz";
    text += ending;
    // The ending holds no character that joins a cluster backwards except after a prepended mark, so the last
    // character before it is all the context its clusters need.
    last = std::string(unicode::lastCharacters(last + std::string(ending), 1));
}

} // namespace

struct EnglishWordResolver::Forms {
    std::string_view written;
    std::optional<std::string> lowered;
    std::optional<std::string> key;
};

EnglishWordResolver::EnglishWordResolver(const KokoroAneEnglishPhonemizer::Tables& tables,
                                         const AppLogger& logger,
                                         const KokoroAneEnglishPhonemizer::Fallback& fallback)
    : tables_(tables), logger_(logger), fallback_(fallback) {}

std::optional<std::string> EnglishWordResolver::resolve(std::span<const std::string_view> characters) {
    if (characters.empty())
        return std::nullopt;
    const char* begin = characters.front().data();
    const char* end = characters.back().data() + characters.back().size();
    whole_ = std::string_view(begin, static_cast<std::size_t>(end - begin));
    startsCharacter_.assign(whole_.size() + 1, 0);
    for (std::string_view character : characters)
        startsCharacter_[static_cast<std::size_t>(character.data() - begin)] = 1;
    startsCharacter_[whole_.size()] = 1;
    knownAbsent_.clear();
    prepareFacts();
    return resolveWord(whole_, true);
}

void EnglishWordResolver::prepareFacts() {
    longWord_ = whole_.size() > kLongWordBytes;
    if (!longWord_)
        return;
    loweredBytes_.assign(whole_.size() + 1, 0);
    keyBytes_.assign(whole_.size() + 1, 0);
    hyphens_.clear();
    std::size_t at = 0;
    std::uint32_t lowered = 0;
    std::uint32_t key = 0;
    for (char32_t scalar : unicode::scalars(whole_)) {
        std::string encoded;
        unicode::appendScalar(encoded, scalar);
        if (scalar < 0x80) {
            lowered += 1;
            key += asciiKeepsInKey(static_cast<char>(scalar)) ? 1 : 0;
            if (scalar == U'-')
                hyphens_.push_back(static_cast<std::uint32_t>(at));
        } else {
            // Lower-casing in context only chooses between the two sigmas, which are of equal length.
            const std::string lower = unicode::lowercased(encoded);
            lowered += static_cast<std::uint32_t>(lower.size());
            key += static_cast<std::uint32_t>(keyText(encoded).size());
        }
        for (std::size_t i = 1; i <= encoded.size(); ++i) {
            loweredBytes_[at + i] = lowered;
            keyBytes_[at + i] = key;
        }
        at += encoded.size();
    }
}

std::uint64_t EnglishWordResolver::id(std::string_view word) const {
    const auto offset = static_cast<std::uint64_t>(word.data() - whole_.data());
    return (offset << 32) | static_cast<std::uint64_t>(word.size());
}

std::size_t EnglishWordResolver::length(Forms& forms, Form form) {
    if (form == Form::written)
        return forms.written.size();
    if (longWord_) {
        const auto begin = static_cast<std::size_t>(forms.written.data() - whole_.data());
        const auto end = begin + forms.written.size();
        const auto& sums = form == Form::lowered ? loweredBytes_ : keyBytes_;
        return sums[end] - sums[begin];
    }
    return spelling(forms, form).size();
}

const std::string& EnglishWordResolver::spelling(Forms& forms, Form form) {
    auto& slot = form == Form::lowered ? forms.lowered : forms.key;
    if (!slot)
        slot = form == Form::lowered ? loweredText(forms.written) : keyText(forms.written);
    return *slot;
}

template <class Table>
const typename Table::mapped_type* EnglishWordResolver::probe(const Table& table, Forms& forms, Form form) {
    if (table.empty() || !table.mayHoldKeyOfLength(length(forms, form)))
        return nullptr;
    return table.find(form == Form::written ? forms.written : std::string_view(spelling(forms, form)));
}

bool EnglishWordResolver::containsHyphen(std::string_view word) const {
    if (!longWord_)
        return word.find('-') != std::string_view::npos;
    const auto begin = static_cast<std::uint32_t>(word.data() - whole_.data());
    const auto first = std::lower_bound(hyphens_.begin(), hyphens_.end(), begin);
    return first != hyphens_.end() && *first < begin + word.size();
}

std::vector<std::string_view> EnglishWordResolver::hyphenPieces(std::string_view word) const {
    std::vector<std::string_view> pieces;
    auto add = [&](std::size_t from, std::size_t to) {
        if (to > from)
            pieces.push_back(word.substr(from, to - from));
    };
    std::size_t start = 0;
    if (longWord_) {
        const auto base = static_cast<std::uint32_t>(word.data() - whole_.data());
        for (auto it = std::lower_bound(hyphens_.begin(), hyphens_.end(), base);
             it != hyphens_.end() && *it < base + word.size(); ++it) {
            add(start, *it - base);
            start = *it - base + 1;
        }
    } else {
        for (std::size_t at = word.find('-'); at != std::string_view::npos; at = word.find('-', at + 1)) {
            add(start, at);
            start = at + 1;
        }
    }
    add(start, word.size());
    return pieces;
}

// The word without a final "'s" (either case), when its lower-cased spelling ends in "'s" as two characters
// of their own and what is left is a word that does not end in an apostrophe.
std::optional<std::string_view> EnglishWordResolver::possessiveBase(std::string_view word) const {
    if (word.size() < 3)
        return std::nullopt;
    const auto end = static_cast<std::size_t>(word.data() - whole_.data()) + word.size();
    const char last = word[word.size() - 1];
    if ((last != 's' && last != 'S') || word[word.size() - 2] != '\'' || !startsCharacter_[end - 1] ||
        !startsCharacter_[end - 2])
        return std::nullopt;
    const std::string_view base = word.substr(0, word.size() - 2);
    if (base.back() == '\'' && startsCharacter_[end - 3])
        return std::nullopt;
    return base;
}

std::optional<std::string> EnglishWordResolver::resolveWord(std::string_view word, bool allowFallback) {
    // Level 0 is the word; each further level drops one "'s" and resolves without the fallback.
    std::string_view current = word;
    bool fallbackHere = allowFallback;
    std::size_t depth = 0;
    std::optional<std::string> found;
    std::vector<std::uint64_t> failedLevels;
    while (true) {
        if (!fallbackHere && knownAbsent_.contains(id(current)))
            break;
        found = resolveBeforePossessive(current, fallbackHere);
        if (found)
            break;
        if (!fallbackHere)
            failedLevels.push_back(id(current));
        const auto base = possessiveBase(current);
        if (!base)
            break;
        current = *base;
        fallbackHere = false;
        ++depth;
    }
    if (found && depth == 0)
        return found;
    if (found && !found->empty()) {
        std::string last(unicode::lastCharacters(*found, 1));
        for (std::size_t level = depth; level > 0; --level)
            appendPossessiveEnding(*found, last);
        return found;
    }
    knownAbsent_.insert(failedLevels.begin(), failedLevels.end());
    return allowFallback ? callFallback(word) : std::nullopt;
}

std::optional<std::string> EnglishWordResolver::resolveBeforePossessive(std::string_view word,
                                                                        bool allowFallback) {
    Forms forms{word, std::nullopt, std::nullopt};
    if (const auto* entry = probe(tables_.customLexicon, forms, Form::written))
        return *entry;
    if (const auto* entry = probe(tables_.customLexicon, forms, Form::key))
        return *entry;
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word))
            return spelled;
        logger_.warning("Letter-name override '" + std::string(word) +
                        "' unspellable (missing per-letter lexicon entries); " +
                        "falling back to the bundled pronunciation");
    }
    if (auto entry = lookupMisakiWord(forms))
        return entry;
    if (word.size() >= 2 && word.size() <= 5 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        if (auto spelled = spellAsLetterNames(word))
            return spelled;
    }
    if (auto possessive = resolveWholeCompoundPossessive(word))
        return possessive;
    if (containsHyphen(word)) {
        if (auto compound = resolveHyphenatedCompound(word, allowFallback))
            return compound;
    }
    return std::nullopt;
}

std::optional<std::string> EnglishWordResolver::lookupMisakiWord(Forms& forms) {
    const std::pair<const PhonemeTokenTable*, Form> probes[] = {
        {&tables_.caseSensitiveWordToPhonemes, Form::written},
        {&tables_.caseSensitiveWordToPhonemes, Form::key},
        {&tables_.wordToPhonemes, Form::lowered},
        {&tables_.wordToPhonemes, Form::key},
    };
    for (const auto& [table, form] : probes) {
        if (const auto* tokens = probe(*table, forms, form)) {
            if (tokens->empty())
                return std::nullopt;
            return joined(*tokens);
        }
    }
    return std::nullopt;
}

std::optional<std::string> EnglishWordResolver::spellAsLetterNames(std::string_view word) {
    const auto& table = tables_.caseSensitiveWordToPhonemes;
    if (table.empty() || word.empty())
        return std::nullopt;
    std::string out;
    for (std::string_view character : unicode::characters(word)) {
        const auto* tokens = table.find(character);
        if (tokens == nullptr || tokens->empty())
            return std::nullopt;
        if (!out.empty())
            out += ' ';
        out += joined(*tokens);
    }
    return out;
}

std::optional<std::string> EnglishWordResolver::resolveWholeCompoundPossessive(std::string_view word) {
    if (!containsHyphen(word))
        return std::nullopt;
    const auto base = possessiveBase(word);
    if (!base)
        return std::nullopt;
    Forms forms{*base, std::nullopt, std::nullopt};
    std::optional<std::string> text;
    if (const auto* entry = probe(tables_.customLexicon, forms, Form::written))
        text = *entry;
    else if (const auto* keyed = probe(tables_.customLexicon, forms, Form::key))
        text = *keyed;
    else
        text = lookupMisakiWord(forms);
    if (!text || text->empty())
        return std::nullopt;
    std::string last(unicode::lastCharacters(*text, 1));
    appendPossessiveEnding(*text, last);
    return text;
}

std::optional<std::string> EnglishWordResolver::resolveHyphenatedCompound(std::string_view word,
                                                                          bool allowFallback) {
    const auto pieces = hyphenPieces(word);
    if (pieces.size() < 2)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto piece = resolveWord(pieces[i], allowFallback);
        if (!piece || piece->empty())
            return std::nullopt;
        if (i > 0)
            out += ' ';
        out += *piece;
    }
    return out;
}

std::optional<std::string> EnglishWordResolver::callFallback(std::string_view word) {
    const std::string key = keyText(word);
    if (key.empty())
        return std::nullopt;
    std::optional<std::vector<std::string>> pieces;
    try {
        pieces = fallback_(key);
    } catch (...) {
        logger_.warning("G2P failed on word '" + key +
                        "': " + platform::describe(std::current_exception(), "Unknown error"));
        throw;
    }
    if (!pieces || pieces->empty()) {
        logger_.warning("G2P returned nil for word '" + key + "' \u2014 skipping");
        return std::nullopt;
    }
    return joined(*pieces);
}

} // namespace corvenna
