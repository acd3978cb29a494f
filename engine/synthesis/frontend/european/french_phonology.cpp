#include "engine/synthesis/frontend/european/french_phonology.h"

#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace corvenna::FrenchPhonology {
namespace {

namespace unicode = platform::unicode;
using WordSet = std::unordered_set<std::string_view>;
using WordMap = std::unordered_map<std::string_view, std::string_view>;

const WordMap& reducedClitics() {
    static const WordMap table{{"je", "ʒ"}, {"ce", "s"}};
    return table;
}

const WordSet& unstressedClitics() {
    static const WordSet words{"il", "ils", "on", "vous", "nous", "tu",  "le",
                               "la", "les", "en", "y",    "lui",  "leur"};
    return words;
}

const WordMap& citationOverrides() {
    static const WordMap table{
        {"est", "ɛ"},   {"six", "sis"},  {"es", "ɛ"},  {"plus", "ply"}, {"dix", "dis"}, {"as", "a"},
        {"tous", "tu"}, {"fils", "fis"}, {"eu", "y"},  {"un", "œ̃"},     {"y", "i"},     {"eus", "y"},
        {"os", "ɔs"},   {"ai", "e"},     {"eut", "y"}, {"août", "ut"},  {"ces", "se"},  {"pays", "pɛi"}};
    return table;
}

const WordMap& elisionPrefixes() {
    static const WordMap table{{"jusqu", "ʒysk"},   {"j", "ʒ"}, {"lorsqu", "lɔʁsk"}, {"m", "m"},
                               {"puisqu", "pɥisk"}, {"n", "n"}, {"quoiqu", "kwak"},  {"s", "s"},
                               {"qu", "k"},         {"t", "t"}, {"l", "l"},          {"c", "s"},
                               {"d", "d"}};
    return table;
}

struct Phrase {
    std::vector<std::string_view> tokens;
    std::string_view pronunciation;
};

const std::vector<Phrase>& phrases() {
    static const std::vector<Phrase> rows{
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"}, {{"parce", "que"}, "paʁskˌə"}, {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},       {{"etc"}, "ɛtseteʁˈa"},
    };
    return rows;
}

const WordMap& letterNames() {
    static const WordMap table{
        {"a", "a"},  {"b", "be"},      {"c", "se"},  {"d", "de"},    {"e", "ə"},  {"f", "ɛf"}, {"g", "ʒe"},
        {"h", "aʃ"}, {"i", "i"},       {"j", "ʒi"},  {"k", "ka"},    {"l", "ɛl"}, {"m", "ɛm"}, {"n", "ɛn"},
        {"o", "o"},  {"p", "pe"},      {"q", "ky"},  {"r", "ɛʁ"},    {"s", "ɛs"}, {"t", "te"}, {"u", "y"},
        {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"}};
    return table;
}

const WordSet& unstressedWords() {
    static const WordSet words{
        "de",     "les",   "la",    "et",    "le",    "des",    "à",     "un",     "est",    "du",
        "en",     "une",   "que",   "qui",   "a",     "il",     "pour",  "dans",   "plus",   "sur",
        "au",     "ce",    "ou",    "se",    "qu",    "leur",   "aux",   "par",    "comme",  "mais",
        "autres", "vous",  "ne",    "tout",  "y",     "ils",    "on",    "leurs",  "peu",    "tous",
        "son",    "elle",  "cette", "car",   "ces",   "sa",     "autre", "elles",  "toute",  "ses",
        "chaque", "sans",  "sous",  "nous",  "entre", "très",   "nos",   "dont",   "où",     "vos",
        "tel",    "quand", "lors",  "vers",  "eu",    "toutes", "tels",  "près",   "non",    "celles",
        "furent", "me",    "ceux",  "notre", "quel",  "cet",    "telle", "quelle", "je",     "ni",
        "mes",    "chez",  "ça",    "quant", "dès",   "votre",  "faut",  "sommes", "l",      "d",
        "j",      "m",     "n",     "s",     "t",     "c",      "jusqu", "lorsqu", "puisqu", "te",
        "tu",     "mon",   "ma",    "ton",   "ta",    "pas",    "contre"};
    return words;
}

const WordSet& secondaryWords() {
    static const WordSet words{"avec",    "aussi",     "plusieurs", "cela",    "ainsi",  "beaucoup",
                               "après",   "plupart",   "quelques",  "encore",  "soit",   "assez",
                               "parmi",   "toujours",  "afin",      "presque", "alors",  "avant",
                               "mieux",   "durant",    "tandis",    "rien",    "depuis", "comment",
                               "quelque", "néanmoins", "jamais",    "loin",    "autour", "toutefois",
                               "lorsque", "puisque",   "lui"};
    return words;
}

const WordSet& pauseMarks() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

const WordSet& sLiaisonWords() {
    static const WordSet words{"plus",     "nous",   "vous",  "sous",  "dans", "pas",    "mais",
                               "très",     "jamais", "trois", "moins", "puis", "depuis", "alors",
                               "toujours", "après",  "dès",   "chez",  "assez"};
    return words;
}

const WordSet& voicedFinalS() {
    static const WordSet words{"six", "dix"};
    return words;
}

const WordSet& nasalLiaisonWords() {
    static const WordSet words{"en",    "on",   "un",  "bien",    "son",   "mon", "ton",
                               "aucun", "rien", "bon", "certain", "plein", "lun"};
    return words;
}

const WordSet& tLiaisonWords() {
    static const WordSet words{"tout", "sont",  "ont",    "fait",  "peut",  "doit",    "vont",   "font",
                               "dont", "quand", "grand",  "petit", "avant", "pendant", "devant", "était",
                               "est",  "soit",  "furent", "sept",  "huit",  "vingt",   "fort",   "trop"};
    return words;
}

template <class Set> bool has(const Set& set, std::string_view word) {
    return set.contains(word);
}

std::string lowered(std::string_view text) {
    return unicode::lowercased(text);
}

// The text split at every one of the separators, empty parts dropped.
std::vector<std::string> splitAt(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

bool isStressMark(char32_t scalar) {
    return scalar == U'ˈ' || scalar == U'ˌ';
}

std::string insertMark(std::string_view phonemes, char32_t mark) {
    std::u32string scalars = unicode::scalars(phonemes);
    const std::int64_t vowel = lastVowelIndex(scalars);
    if (vowel < 0)
        return std::string(phonemes);
    scalars.insert(scalars.begin() + vowel, mark);
    return unicode::fromScalars(scalars);
}

Stress stressClass(std::string_view bare) {
    if (has(unstressedWords(), bare))
        return Stress::none;
    if (has(secondaryWords(), bare))
        return Stress::secondary;
    return Stress::primary;
}

struct Elision {
    std::string_view prefix; // phonemes of the elided word, before the rewrite; empty without one
    std::string remainder;
    std::string bare;
};

Elision elide(const std::string& w, bool endsWithApostrophe, const IsLexiconEntry& isLexiconEntry) {
    Elision out{"", w, w};
    if (endsWithApostrophe && has(elisionPrefixes(), w)) {
        out.prefix = elisionPrefixes().at(w);
        out.remainder.clear();
    } else if (w.find('\'') != std::string::npos && !isLexiconEntry(w)) {
        const auto apostrophe = w.find('\'');
        const std::string first = w.substr(0, apostrophe);
        if (has(elisionPrefixes(), first)) {
            out.prefix = elisionPrefixes().at(first);
            out.remainder = w.substr(apostrophe + 1);
        }
    }
    out.bare = out.remainder;
    if (const auto apostrophe = out.remainder.find('\''); apostrophe != std::string::npos) {
        if (has(elisionPrefixes(), std::string_view(out.remainder).substr(0, apostrophe)))
            out.bare = out.remainder.substr(apostrophe + 1);
    }
    return out;
}

WordPhonemes compound(const std::string& remainder, const Lookup& lookup) {
    const auto parts = splitAt(remainder, "-");
    std::vector<WordPhonemes> pronounced;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (i == 0) {
            pronounced.push_back(
                wordPhonemes(part, has(unstressedWords(), part) ? Stress::none : Stress::primary, lookup));
        } else if (part == "t") {
            pronounced.push_back({"t", false});
        } else if (has(reducedClitics(), part)) {
            pronounced.push_back({std::string(reducedClitics().at(part)), false});
        } else if (has(unstressedClitics(), part)) {
            pronounced.push_back(wordPhonemes(part, Stress::none, lookup));
        } else if (part == "moi" || part == "toi") {
            pronounced.push_back(wordPhonemes(part, Stress::secondary, lookup));
        } else {
            pronounced.push_back(wordPhonemes(part, Stress::primary, lookup));
        }
    }
    WordPhonemes out{"", pronounced.empty() ? false : pronounced.front().hAspire};
    for (std::size_t i = 0; i < pronounced.size(); ++i) {
        std::string phonemes = pronounced[i].phonemes;
        if (i + 1 < pronounced.size() && !pronounced[i + 1].hAspire &&
            startsWithVowel(pronounced[i + 1].phonemes))
            phonemes = applyLiaison(parts[i], phonemes);
        out.phonemes += phonemes;
    }
    return out;
}

struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

// The first fixed phrase that the tokens from `at` on spell, with its length.
std::optional<std::pair<const Phrase*, std::size_t>> matchPhrase(const std::vector<Token>& tokens,
                                                                 std::size_t at) {
    for (const Phrase& phrase : phrases()) {
        const std::size_t n = phrase.tokens.size();
        if (at + n > tokens.size())
            continue;
        bool matches = true;
        for (std::size_t k = 0; k < n && matches; ++k)
            matches = tokens[at + k].isWord && lowered(tokens[at + k].text) == phrase.tokens[k];
        if (matches)
            return std::make_pair(&phrase, n);
    }
    return std::nullopt;
}

} // namespace

std::vector<Token> tokenize(std::string_view text) {
    const auto characters = unicode::characters(text);
    std::vector<Token> tokens;
    bool pendingSpace = false;
    auto emit = [&](std::string tokenText, bool isWord) {
        tokens.push_back({std::move(tokenText), isWord, pendingSpace});
        pendingSpace = false;
    };
    auto isLetterAt = [&](std::size_t i) {
        return i < characters.size() && unicode::isLetter(characters[i]);
    };
    for (std::size_t i = 0; i < characters.size();) {
        const std::string_view character = characters[i];
        if (unicode::isWhitespace(character)) {
            pendingSpace = true;
            ++i;
        } else if (unicode::isLetter(character)) {
            std::string word;
            while (isLetterAt(i))
                word += characters[i++];
            while (i + 1 < characters.size() && (characters[i] == "'" || characters[i] == "-") &&
                   isLetterAt(i + 1)) {
                word += characters[i++];
                while (isLetterAt(i))
                    word += characters[i++];
            }
            if (i < characters.size() && characters[i] == "'")
                word += characters[i++];
            emit(std::move(word), true);
        } else if (unicode::isNumber(character) || character == "_") {
            ++i;
        } else {
            emit(std::string(character), false);
            ++i;
        }
    }
    return tokens;
}

std::optional<Pronunciation> lookup(std::string_view word, const KokoroAneLexicon& lexicon) {
    if (const auto citation = citationOverrides().find(word); citation != citationOverrides().end())
        return Pronunciation{Pronunciation::Kind::ipa, std::string(citation->second), false};
    const std::string lower = lowered(word);
    const bool hAspire = lexicon.hAspireWords.contains(lower);
    if (const auto* entry = lexicon.caseSensitive.find(word))
        return Pronunciation{Pronunciation::Kind::entry, *entry, hAspire};
    if (const auto* entry = lexicon.lower.find(lower))
        return Pronunciation{Pronunciation::Kind::entry, *entry, hAspire};
    return std::nullopt;
}

WordPhonemes wordPhonemes(std::string_view word, Stress stress, const Lookup& lookup) {
    const std::string w(word);
    const auto pronunciation = lookup(w);
    if (pronunciation && pronunciation->kind == Pronunciation::Kind::entry) {
        const std::string& p = pronunciation->phonemes;
        if (stress == Stress::primary && p.find("ˈ") != std::string::npos)
            return {p, pronunciation->hAspire};
        return {addStress(stripStress(p), stress), pronunciation->hAspire};
    }
    if (pronunciation) {
        const std::string& r = pronunciation->phonemes;
        return {addStress(mapToEspeak(r, w), stress), r.starts_with("\u02BC")};
    }
    if (w.find('-') == std::string::npos && w.find('\'') == std::string::npos)
        return {"", false};
    std::string joined;
    for (const std::string& part : splitAt(w, "-'"))
        joined += wordPhonemes(part, Stress::none, lookup).phonemes;
    return {addStress(joined, stress), false};
}

std::string addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::none)
        return std::string(phonemes);
    return insertMark(phonemes, stress == Stress::primary ? U'ˈ' : U'ˌ');
}

std::string stripStress(std::string_view phonemes) {
    std::string out(phonemes);
    out = unicode::replacingAll(out, "ˈ", "");
    out = unicode::replacingAll(out, "ˌ", "");
    return out;
}

bool isSpelledAcronym(std::string_view tokenText) {
    if (unicode::uppercased(tokenText) != tokenText || lowered(tokenText) == tokenText)
        return false;
    const auto characters = unicode::characters(tokenText);
    if (characters.size() == 1)
        return has(letterNames(), lowered(tokenText)) && tokenText != "A" && tokenText != "Y";
    if (characters.size() > 5)
        return false;
    static const std::vector<std::string_view> vowels{"A", "E", "I", "O", "U", "Y", "À", "Â", "É",
                                                      "È", "Ê", "Ë", "Î", "Ï", "Ô", "Û", "Ù", "Ü"};
    return std::none_of(characters.begin(), characters.end(), [](std::string_view character) {
        return std::find(vowels.begin(), vowels.end(), character) != vowels.end();
    });
}

std::string spell(std::string_view word) {
    std::vector<std::string_view> names;
    for (std::string_view character : unicode::characters(word)) {
        if (const auto name = letterNames().find(character); name != letterNames().end())
            names.push_back(name->second);
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += i + 1 < names.size() ? insertMark(names[i], U'ˌ') : addStress(names[i], Stress::primary);
    return out;
}

bool startsWithVowel(std::string_view phonemes) {
    for (char32_t scalar : unicode::scalars(phonemes)) {
        if (isStressMark(scalar))
            continue;
        return scalar == U'j' || scalar == U'w' || isVowel(scalar);
    }
    return false;
}

std::string applyLiaison(std::string_view word, std::string_view phonemes) {
    std::string w(word);
    std::erase(w, '\'');
    const std::string p(phonemes);
    if (w.empty())
        return p;
    const std::u32string scalars = unicode::scalars(p);
    const auto last =
        std::find_if(scalars.rbegin(), scalars.rend(), [](char32_t s) { return !isStressMark(s); });
    if (last == scalars.rend())
        return p;
    const char32_t f = *last;
    const std::string_view c = unicode::lastCharacters(w, 1);
    auto withoutLastCharacter = [&] { return p.substr(0, p.size() - unicode::lastCharacters(p, 1).size()); };
    if (c == "s" || c == "x" || c == "z") {
        if (f == U's' || f == U'z') {
            if (has(voicedFinalS(), w))
                return withoutLastCharacter() + "z";
            return w.ends_with("es") ? p + "z" : p;
        }
        if (has(sLiaisonWords(), w))
            return p + "z";
        if (w.ends_with("is") || w.ends_with("us") || w.ends_with("és"))
            return p;
        return p + "z";
    }
    if (c == "n")
        return has(nasalLiaisonWords(), w) && f == U'\u0303' ? p + "n" : p;
    if (c == "t" || c == "d") {
        if (w.ends_with("ent") && isConsonant(f))
            return p + "t";
        if (f == U'd' || f == U't')
            return p;
        if (has(tLiaisonWords(), w) || w.ends_with("ait") || w.ends_with("aient") || w.ends_with("eut") ||
            w.ends_with("ont"))
            return p + "t";
        return p;
    }
    if (c == "f")
        return w == "neuf" && f == U'f' ? withoutLastCharacter() + "v" : p;
    if (c == "p")
        return (w == "trop" || w == "beaucoup") && f != U'p' ? p + "p" : p;
    return p;
}

std::string join(const std::vector<Joinable>& items) {
    std::string out;
    bool pendingSpace = false;
    bool lastWasWord = false;
    for (const Joinable& item : items) {
        if (item.text.empty()) {
            pendingSpace = pendingSpace || item.spaceBefore;
            continue;
        }
        if (!out.empty() && (pendingSpace || item.spaceBefore || (item.isWord && lastWasWord)))
            out += ' ';
        out += item.text;
        pendingSpace = false;
        lastWasWord = item.isWord;
    }
    return out;
}

std::string phonemize(std::string_view rawText, const IsLexiconEntry& isLexiconEntry,
                      const Lookup& lookupWord) {
    std::string text = unicode::canonicallyComposed(unicode::withInvalidUtf8Replaced(rawText));
    text = unicode::replacingAll(text, "\u2019", "'");
    text = unicode::replacingAll(text, "«", "“");
    text = unicode::replacingAll(text, "»", "”");
    const std::vector<Token> tokens = tokenize(text);

    std::vector<Item> items;
    for (std::size_t j = 0; j < tokens.size(); ++j) {
        const Token& token = tokens[j];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        if (const auto phrase = matchPhrase(tokens, j)) {
            const auto& [row, n] = *phrase;
            items.push_back({true, std::string(row->pronunciation), lowered(tokens[j + n - 1].text), false,
                             token.spaceBefore});
            j += n - 1;
            continue;
        }
        const std::string l = lowered(token.text);
        const bool endsWithApostrophe = l.ends_with('\'');
        std::string w = l;
        while (w.ends_with('\''))
            w.pop_back();
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(w), w, false, token.spaceBefore});
            continue;
        }
        const Elision elision = elide(w, endsWithApostrophe, isLexiconEntry);
        Stress stress = stressClass(elision.bare);
        const std::string_view next = j + 1 < tokens.size() ? std::string_view(tokens[j + 1].text) : ".";
        if (stress != Stress::primary && has(pauseMarks(), next))
            stress = Stress::primary;
        WordPhonemes pronounced;
        if (elision.remainder.find('-') != std::string::npos && stress == Stress::primary)
            pronounced = compound(elision.remainder, lookupWord);
        else if (!elision.remainder.empty())
            pronounced = wordPhonemes(elision.remainder, stress, lookupWord);
        if (!elision.prefix.empty())
            pronounced.phonemes = mapToEspeak(elision.prefix, "") + pronounced.phonemes;
        items.push_back(
            {true, std::move(pronounced.phonemes), elision.bare, pronounced.hAspire, token.spaceBefore});
    }

    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        const Item& next = items[i + 1];
        if (items[i].isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes))
            items[i].phonemes = applyLiaison(items[i].word, items[i].phonemes);
    }
    std::vector<Joinable> joinable;
    joinable.reserve(items.size());
    for (Item& item : items)
        joinable.push_back({item.isWord, std::move(item.phonemes), item.spaceBefore});
    return join(joinable);
}

} // namespace corvenna::FrenchPhonology
