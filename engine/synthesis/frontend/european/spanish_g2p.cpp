#include "engine/synthesis/frontend/european/spanish_g2p.h"

#include "engine/foundation/horizontal_whitespace.h"
#include "platform/unicode.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace corvenna::SpanishG2P {
namespace {

namespace unicode = platform::unicode;
using WordSet = std::unordered_set<std::string_view>;

const WordSet& unstressedWords() {
    static const WordSet words{"de", "la",  "el",  "en",   "que", "y",     "los", "a",   "las",
                               "se", "del", "con", "su",   "por", "o",     "al",  "sus", "si",
                               "lo", "le",  "sin", "tras", "e",   "quien", "u",   "nos", "mis",
                               "me", "te",  "mi",  "tu",   "tus", "les",   "os"};
    return words;
}

const WordSet& secondaryWords() {
    static const WordSet words{"para",   "como",     "entre",   "pero",    "cuando",   "sobre", "desde",
                               "hacia",  "hasta",    "quienes", "bajo",    "aunque",   "donde", "mientras",
                               "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
    return words;
}

const WordSet& pauseMarks() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

const WordSet& attachLeft() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return marks;
}

const WordSet& attachRight() {
    static const WordSet marks{"¿", "¡", "(", "«", "“"};
    return marks;
}

const std::unordered_map<std::string_view, std::string_view>& letterNames() {
    static const std::unordered_map<std::string_view, std::string_view> names{
        {"a", "a"},     {"b", "be"},      {"c", "ce"},  {"d", "de"},   {"e", "e"},   {"f", "efe"},
        {"g", "ge"},    {"h", "ache"},    {"i", "i"},   {"j", "jota"}, {"k", "ka"},  {"l", "ele"},
        {"m", "eme"},   {"n", "ene"},     {"ñ", "eñe"}, {"o", "o"},    {"p", "pe"},  {"q", "cu"},
        {"r", "ere"},   {"s", "ese"},     {"t", "te"},  {"u", "u"},    {"v", "uve"}, {"w", "uvedoble"},
        {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"}};
    return names;
}

bool isStressMark(char32_t scalar) {
    return scalar == U'ˈ' || scalar == U'ˌ';
}

bool isNasal(char32_t scalar) {
    return scalar == U'm' || scalar == U'n' || scalar == U'ɲ' || scalar == U'ŋ';
}

bool isVocalic(char32_t scalar) {
    return std::u32string_view(U"aeiouɛIAWOɪʊ").find(scalar) != std::u32string_view::npos;
}

// The allophone of one phone in its context, as text.
std::string allophone(char32_t scalar, std::optional<char32_t> next, std::optional<char32_t> previous) {
    const bool afterNasalOrPause = !previous || isNasal(*previous);
    const bool beforeVocalicOrApproximant =
        next && (isVocalic(*next) || std::u32string_view(U"ɾlwjr").find(*next) != std::u32string_view::npos);
    switch (scalar) {
    case U'b':
        if (!afterNasalOrPause && next != U't')
            return "β";
        break;
    case U'd':
        if (beforeVocalicOrApproximant && !afterNasalOrPause)
            return "ð";
        break;
    case U'ɡ':
        if (beforeVocalicOrApproximant && !afterNasalOrPause)
            return "ɣ";
        break;
    case U'n':
        if (next == U'b' || next == U'p' || next == U'f')
            return "m";
        if (next == U'ɡ' || next == U'x')
            return "ŋ";
        break;
    case U'p':
        if (next == U't')
            return "pː";
        break;
    default:
        break;
    }
    std::string out;
    unicode::appendScalar(out, scalar);
    return out;
}

} // namespace

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::string word;
    auto endWord = [&] {
        if (!word.empty())
            tokens.push_back({std::move(word), true});
        word.clear();
    };
    for (std::string_view character : unicode::characters(text)) {
        if (unicode::isLetter(character)) {
            word += character;
            continue;
        }
        endWord();
        if (unicode::isWhitespace(character) || unicode::isNumber(character) || character == "_")
            continue;
        tokens.push_back({std::string(character), false});
    }
    endWord();
    return tokens;
}

bool isAcronym(std::string_view word) {
    if (unicode::uppercased(word) != word)
        return false;
    const std::string lower = unicode::lowercased(word);
    if (lower == word)
        return false;
    const auto characters = unicode::characters(lower);
    if (!std::all_of(characters.begin(), characters.end(),
                     [](std::string_view c) { return letterNames().contains(c); }))
        return false;
    static const WordSet vowelsOrY{"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü", "y"};
    if (characters.size() == 1)
        return std::string_view("aeiouy").find(characters[0]) == std::string_view::npos ||
               characters[0].size() != 1;
    if (characters.size() > 5)
        return false;
    return std::none_of(characters.begin(), characters.end(),
                        [](std::string_view c) { return vowelsOrY.contains(c); });
}

std::string spell(std::string_view word) {
    std::vector<std::string> names;
    const std::string lower = unicode::lowercased(word);
    for (std::string_view character : unicode::characters(lower)) {
        if (const auto name = letterNames().find(character); name != letterNames().end())
            names.push_back(phonemizeWord(name->second, Stress::primary));
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i + 1 < names.size())
            names[i] = unicode::replacingAll(names[i], "ˈ", "ˌ");
        out += names[i];
    }
    return out;
}

std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous,
                            bool firstPhoneOnly) {
    const std::u32string scalars = unicode::scalars(phonemes);
    std::string out;
    std::optional<char32_t> before = previous;
    bool treatedOne = false;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t scalar = scalars[i];
        if (isStressMark(scalar) || (firstPhoneOnly && treatedOne)) {
            unicode::appendScalar(out, scalar);
            continue;
        }
        std::optional<char32_t> next;
        for (std::size_t j = i + 1; j < scalars.size(); ++j) {
            if (!isStressMark(scalars[j])) {
                next = scalars[j];
                break;
            }
        }
        const std::string treated = allophone(scalar, next, before);
        out += treated;
        before = unicode::scalars(treated).back();
        treatedOne = true;
    }
    return out;
}

std::string stripStress(std::string_view phonemes) {
    std::string out(phonemes);
    out = unicode::replacingAll(out, "ˈ", "");
    out = unicode::replacingAll(out, "ˌ", "");
    return out;
}

std::string join(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& entry : entries) {
        if (entry.isWord) {
            out += entry.text + " ";
        } else if (attachLeft().contains(entry.text)) {
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += entry.text + " ";
        } else if (attachRight().contains(entry.text)) {
            out += entry.text;
        } else {
            out += entry.text + " ";
        }
    }
    return std::string(trimmingHorizontalWhitespace(out));
}

std::string phonemize(std::string_view rawText, const KokoroAneLexicon& lexicon) {
    std::string text = unicode::canonicallyComposed(unicode::withInvalidUtf8Replaced(rawText));
    text = unicode::replacingAll(text, "«", "“");
    text = unicode::replacingAll(text, "»", "”");
    std::replace(text.begin(), text.end(), '\'', ' ');
    const std::vector<Token> tokens = tokenize(text);

    std::vector<Entry> entries;
    bool afterPause = true;
    std::optional<char32_t> previous;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.isWord) {
            entries.push_back({false, token.text});
            if (pauseMarks().contains(token.text)) {
                afterPause = true;
                previous.reset();
            }
            continue;
        }
        const std::string lower = unicode::lowercased(token.text);
        Stress stress = unstressedWords().contains(lower)  ? Stress::none
                        : secondaryWords().contains(lower) ? Stress::secondary
                                                           : Stress::primary;
        const std::string_view next = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
        if (stress != Stress::primary && pauseMarks().contains(next))
            stress = Stress::primary;

        std::string phones;
        bool fromLexicon = false;
        if (isAcronym(token.text)) {
            phones = spell(lower);
        } else {
            if (stress == Stress::primary) {
                const std::string* entry = lexicon.caseSensitive.find(lower);
                if (entry == nullptr)
                    entry = lexicon.lower.find(unicode::lowercased(lower));
                if (entry != nullptr) {
                    phones = *entry;
                    fromLexicon = true;
                }
            }
            if (!fromLexicon)
                phones = lower == "y" ? "i" : phonemizeWord(lower, stress);
        }
        std::string out = applyAllophones(phones, afterPause ? std::nullopt : previous, fromLexicon);
        const std::string plain = stripStress(out);
        if (!afterPause && !entries.empty() && entries.back().isWord && !plain.empty()) {
            const char32_t first = unicode::scalars(plain).front();
            std::string& last = entries.back().text;
            if (last.ends_with('n') && (first == U'p' || first == U'b'))
                last.back() = 'm';
            else if (last.ends_with('n') && (first == U'ɡ' || first == U'x'))
                last.replace(last.size() - 1, 1, "ŋ");
            else if (last.ends_with('d') &&
                     std::u32string_view(U"aeiou").find(first) != std::u32string_view::npos)
                last.replace(last.size() - 1, 1, "ð");
        }
        entries.push_back({true, out});
        if (!plain.empty()) {
            previous = unicode::scalars(plain).back();
            afterPause = false;
        }
    }
    return join(entries);
}

} // namespace corvenna::SpanishG2P
