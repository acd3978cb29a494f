// The clause half of LuxTtsG2p: phrases, grammatical context, breaks and the choice of each word's variant.
#include "engine/synthesis/luxtts/luxtts_g2p.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

constexpr std::string_view kPrimary = "\u02C8";   // ˈ
constexpr std::string_view kSecondary = "\u02CC"; // ˌ
constexpr std::string_view kVowels =
    "aeiou\u00E6\u0251\u0250\u0254\u0259\u025B\u025C\u026A\u028A\u028C\u0289\u0252\u025A\u1D7B";
constexpr std::string_view kVoiceless = "ptkf\u03B8s\u0283";
constexpr std::string_view kSibilant = "sz\u0283\u0292";
constexpr std::string_view kR = "\u0279"; // ɹ

bool containsScalarOf(std::string_view set, std::string_view character) {
    const auto scalars = unicode::scalars(character);
    if (scalars.size() != 1)
        return false;
    const auto members = unicode::scalars(set);
    return members.find(scalars[0]) != std::u32string::npos;
}

bool isVowel(std::string_view character) {
    return containsScalarOf(kVowels, character);
}

bool isStressMark(std::string_view character) {
    return character == kPrimary || character == kSecondary;
}

char32_t firstScalar(std::string_view character) {
    return character.empty() ? U'\0' : unicode::decodeScalar(character, 0).scalar;
}

bool isUpperCharacter(std::string_view character) {
    return unicode::isUppercase(firstScalar(character));
}

bool isLowerCharacter(std::string_view character) {
    return unicode::isLowercase(firstScalar(character));
}

std::string apostropheForm(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, 3) == "\u2019") {
            out += '\'';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string lower(std::string_view text) {
    return unicode::lowercased(text);
}

std::string lastCharacter(std::string_view text) {
    return std::string(unicode::lastCharacters(text, 1));
}

std::string withoutLastCharacter(std::string_view text) {
    return std::string(text.substr(0, text.size() - unicode::lastCharacters(text, 1).size()));
}

// More than one character, written in capitals, all letters: a word to spell unless it is read as a word.
bool isCapitalWord(std::string_view word) {
    const auto characters = unicode::characters(word);
    return characters.size() > 1 && unicode::uppercased(word) == word &&
           std::ranges::all_of(characters, [](std::string_view c) { return unicode::isLetter(c); });
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : std::string(separator)) + parts[i];
    return out;
}

// The unstressed form, with the linking "ɹ" or flap of the vowel variant carried over before a vowel.
std::string unstressedForm(const LuxTtsG2p::Row& row, bool nextVowel) {
    const auto& unstr = *row.unstr;
    if (row.vowel && nextVowel && !row.mid.empty()) {
        const auto c = lastCharacter(row.mid);
        if (*row.vowel == row.mid + std::string(kR) && unstr.ends_with(c))
            return unstr + std::string(kR);
        if (*row.vowel == withoutLastCharacter(row.mid) + "\u027E" && unstr.ends_with(c))
            return withoutLastCharacter(unstr) + "\u027E";
    }
    return unstr;
}

enum class UnitKind { phrase, word, hyph, literal };

struct Unit {
    UnitKind kind;
    std::size_t start;
    std::size_t length;
    const LuxTtsG2p::PhraseEntry* phrase = nullptr;
    std::optional<std::string> homographKey{};
    bool pauseBefore = false;

    Unit(UnitKind unitKind, std::size_t first, std::size_t count,
         const LuxTtsG2p::PhraseEntry* entry = nullptr)
        : kind(unitKind), start(first), length(count), phrase(entry) {}
};

} // namespace

struct LuxTtsG2p::Counters {
    std::int64_t verbCount = 0;
    std::int64_t verbSCount = 0;
    std::int64_t nounCount = 0;
    std::int64_t pastCount = 0;
};

std::optional<std::string> LuxTtsG2p::homographKey(const Counters& counters, std::string_view word) const {
    if (counters.verbCount > 0)
        return "verb";
    if (counters.verbSCount > 0 && lower(word).ends_with('s'))
        return "verb";
    if (counters.pastCount > 0)
        return "past";
    if (counters.nounCount > 0)
        return "noun";
    return std::nullopt;
}

const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
    const auto key = apostropheForm(word);
    if (const auto found = entries_.find(key); found != entries_.end())
        return &found->second;
    if (const auto found = entries_.find(lower(key)); found != entries_.end())
        return &found->second;
    return nullptr;
}

std::string LuxTtsG2p::suffixS(std::string_view pronunciation) {
    if (pronunciation.empty())
        return {};
    const auto last = lastCharacter(pronunciation);
    if (containsScalarOf(kSibilant, last))
        return std::string(pronunciation) + "\u026Az";
    if (containsScalarOf(kVoiceless, last))
        return std::string(pronunciation) + "s";
    return std::string(pronunciation) + "z";
}

std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::string out;
    bool marked = false;
    for (const auto character : unicode::characters(name)) {
        if (isStressMark(character))
            continue;
        if (!marked && isVowel(character)) {
            out += mark;
            marked = true;
        }
        out += character;
    }
    return marked ? out : std::string(mark) + out;
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    std::vector<std::string> letters;
    const std::string lowered = lower(word); // outlives the views of its characters
    for (const auto character : unicode::characters(lowered))
        if (unicode::isLetter(character))
            letters.emplace_back(character);
    std::string out;
    for (std::size_t k = 0; k < letters.size(); ++k) {
        const auto found = letters_.find(letters[k]);
        const std::string name = found == letters_.end() ? std::string() : found->second;
        out += letterNameWithStress(name, k + 1 == letters.size() ? kPrimary : kSecondary);
    }
    return out;
}

std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pronunciation) {
    for (const auto character : unicode::characters(pronunciation))
        if (!isStressMark(character))
            return std::string(character);
    return std::nullopt;
}

std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    const auto characters = unicode::characters(word);
    const auto continues = [&](std::size_t j) {
        return j < characters.size() && (isLowerCharacter(characters[j]) || characters[j] == "'");
    };
    std::vector<std::string> parts;
    std::string current;
    std::size_t j = 0;
    while (j < characters.size()) {
        if (isUpperCharacter(characters[j])) {
            std::size_t end = j;
            while (end < characters.size() && isUpperCharacter(characters[end]))
                ++end;
            std::string run;
            for (std::size_t k = j; k < end; ++k)
                run += characters[k];
            if (end == characters.size()) {
                parts.push_back(run);
                break;
            }
            if (continues(end)) {
                if (end - j > 1)
                    parts.push_back(run.substr(0, run.size() - characters[end - 1].size()));
                current = std::string(characters[end - 1]);
                j = end;
                while (continues(j))
                    current += characters[j++];
                parts.push_back(current);
                current.clear();
                continue;
            }
            parts.push_back(run);
            j = end;
            continue;
        }
        current = std::string(characters[j++]);
        while (continues(j))
            current += characters[j++];
        parts.push_back(current);
        current.clear();
    }
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return parts;
}

std::string LuxTtsG2p::oovPron(std::string_view word) const {
    const std::string b = lower(apostropheForm(word));
    for (const std::string_view suffix : {std::string_view("'s"), std::string_view("s'")}) {
        if (b.ends_with(suffix)) {
            if (const auto* row = lookup(b.substr(0, b.size() - suffix.size())))
                return suffixS(row->mid);
        }
    }
    if (b.ends_with('s')) {
        if (const auto* row = lookup(b.substr(0, b.size() - 1)))
            return suffixS(row->mid);
    }
    if (unicode::characterCount(word) > 1 && unicode::uppercased(word) == word &&
        word.find('\'') == std::string_view::npos)
        return spellLetters(word);
    const auto parts = camelParts(word);
    if (parts.size() < 2)
        return spellLetters(word);
    std::vector<std::string> pronounced;
    for (const auto& part : parts) {
        if (unicode::characterCount(part) == 1 && unicode::isLetter(std::string_view(part))) {
            const auto found = letters_.find(lower(part));
            pronounced.push_back(
                letterNameWithStress(found == letters_.end() ? "" : found->second, kPrimary));
        } else if (const auto* row = lookup(part)) {
            pronounced.push_back(row->mid);
        } else {
            pronounced.push_back(oovPron(part));
        }
    }
    return joined(pronounced, " ");
}

std::string LuxTtsG2p::selectWithRow(const Row& row, const Context& context, bool* unstressed) const {
    if (context.atEnd)
        return row.final.value_or(row.mid);
    const bool nextVowel = context.nextFirstPhone && isVowel(*context.nextFirstPhone);
    if (row.unstr && !context.stressedAfter && !context.nextIsBreak) {
        if (unstressed)
            *unstressed = true;
        return unstressedForm(row, nextVowel);
    }
    if (context.nextIsBreak)
        return row.pause.value_or(row.mid);
    if (context.nextFirstPhone == kR && row.rvar)
        return *row.rvar;
    if (nextVowel && row.vowel)
        return *row.vowel;
    if (context.atStart && row.start)
        return *row.start;
    return row.mid;
}

std::string LuxTtsG2p::selectWord(std::string_view word, const Context& context, bool* unstressed) const {
    if (unstressed)
        *unstressed = false;
    if (isCapitalWord(word) && !allcapsWords_.contains(lower(word)))
        return spellLetters(word);
    if (context.flag) {
        if (const auto table = homographs_.find(lower(word)); table != homographs_.end()) {
            if (const auto found = table->second.find(*context.flag); found != table->second.end())
                return found->second;
        }
    }
    const auto* row = lookup(word);
    if (!row)
        return oovPron(word);
    return selectWithRow(*row, context, unstressed);
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const Context& context) const {
    if (parts.empty())
        return {};
    if (const auto* row = lookup(joined(parts, "-")))
        return selectWithRow(*row, context, nullptr);
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto* row = lookup(parts[i]);
        out += row ? row->mid : oovPron(parts[i]);
    }
    const auto& last = parts.back();
    if (isCapitalWord(last) && !allcapsWords_.contains(lower(last)))
        return out + spellLetters(last);
    const auto* row = lookup(last);
    if (!row)
        return out + oovPron(last);
    if (context.atEnd)
        return out + row->final.value_or(row->mid);
    const bool nextVowel = context.nextFirstPhone && isVowel(*context.nextFirstPhone);
    if (row->unstr && !context.nextIsBreak && !context.stressedAfter)
        return out + unstressedForm(*row, nextVowel);
    if (context.nextIsBreak)
        return out + row->pause.value_or(row->mid);
    if (context.nextFirstPhone == kR && row->rvar)
        return out + *row->rvar;
    if (nextVowel && row->vowel)
        return out + *row->vowel;
    return out + row->mid;
}

std::string LuxTtsG2p::phraseRule(const PhraseEntry& entry, const std::vector<Item>& items, std::size_t first,
                                  std::size_t count, const Context& context) const {
    const auto& firstWord = items[first].text;
    const bool cap = !firstWord.empty() && isUpperCharacter(unicode::firstCharacters(firstWord, 1));
    if (context.atStart) {
        if (cap && entry.startcap)
            return *entry.startcap;
        if (entry.start)
            return *entry.start;
    }
    if (context.atEnd && entry.final)
        return *entry.final;
    if (context.nextFirstPhone && !context.atEnd && !context.nextIsBreak) {
        if (*context.nextFirstPhone == kR && entry.rvar)
            return *entry.rvar;
        if (isVowel(*context.nextFirstPhone) && entry.vowel)
            return *entry.vowel;
    }
    if (!context.atEnd) {
        if (cap && entry.midcap)
            return *entry.midcap;
        if (entry.mid)
            return *entry.mid;
    }
    std::vector<std::string> words;
    for (std::size_t i = first; i < first + count; ++i) {
        const auto& word = items[i].text;
        const auto* row = lookup(word);
        if (!row)
            words.push_back(oovPron(word));
        else if (i + 1 == first + count && context.atEnd && row->final)
            words.push_back(*row->final);
        else
            words.push_back(row->mid);
    }
    return joined(words, " ");
}

std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    const auto breakAt = [&breakBefore](std::size_t i) { return i < breakBefore.size() && breakBefore[i]; };

    // Pass 1: phrases, longest first.
    std::vector<Unit> units;
    for (std::size_t i = 0; i < items.size();) {
        const auto& item = items[i];
        if (item.kind != Item::Kind::word) {
            units.emplace_back(item.kind == Item::Kind::hyph ? UnitKind::hyph : UnitKind::literal, i, 1);
            ++i;
            continue;
        }
        const auto longest =
            std::min<std::size_t>(items.size() - i, static_cast<std::size_t>(maxPhraseLength_));
        const PhraseEntry* accepted = nullptr;
        std::size_t acceptedLength = 1;
        for (std::size_t length = longest; length > 1 && !accepted; --length) {
            bool allWords = true;
            std::string key;
            for (std::size_t k = i; k < i + length; ++k) {
                if (items[k].kind != Item::Kind::word || (k > i && breakAt(k))) {
                    allWords = false;
                    break;
                }
                key += (k == i ? "" : " ") + lower(items[k].text);
            }
            if (!allWords)
                continue;
            const auto found = phrases_.find(key);
            if (found == phrases_.end())
                continue;
            const auto& entry = found->second;
            const bool atEnd = i + length == items.size();
            const bool atStart = clauseInitial && i == 0;
            if (entry.mid || entry.midcap || entry.vowel || entry.rvar || (atEnd && entry.final) ||
                (atStart && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd))) {
                accepted = &entry;
                acceptedLength = length;
            }
        }
        if (accepted) {
            units.emplace_back(UnitKind::phrase, i, acceptedLength, accepted);
            i += acceptedLength;
        } else {
            units.emplace_back(UnitKind::word, i, 1);
            ++i;
        }
    }

    // Pass 2: grammatical context and breaks, forward.
    Counters counters;
    std::int64_t sinceBreak = 0;
    for (auto& unit : units) {
        if (breakAt(unit.start))
            sinceBreak = 0;
        if (unit.kind == UnitKind::word) {
            const auto& word = items[unit.start].text;
            unit.homographKey = homographKey(counters, word);
            if (pauseWords_.contains(lower(word)) && sinceBreak >= 2 && unit.start + 1 != items.size()) {
                unit.pauseBefore = true;
                sinceBreak = 0;
            }
        }
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            if (items[k].kind == Item::Kind::word) {
                const auto& word = items[k].text;
                const std::string b = lower(apostropheForm(word));
                bool decrement = true;
                if (!(b == "i" && word != "I")) {
                    std::string base;
                    static const std::array<std::pair<std::string_view, std::string_view>, 3> contractions{
                        {{"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}}};
                    const auto contraction = std::ranges::find_if(
                        contractions, [&b](const auto& pair) { return pair.first == b; });
                    if (contraction != contractions.end())
                        base = contraction->second;
                    else if (b.ends_with("n't"))
                        base = b.substr(0, b.size() - 3);
                    else if (b.ends_with("'ll"))
                        base = "will";
                    else if (b.ends_with("'ve"))
                        base = "have";
                    else if (b.ends_with("'s"))
                        base = "is";
                    else
                        base = b;
                    if (pastf_.contains(base)) {
                        counters.nounCount = 0;
                        counters.pastCount = 3;
                        counters.verbCount = 0;
                    } else if (verbf_.contains(base)) {
                        counters.nounCount = 0;
                        counters.verbSCount = 0;
                        counters.verbCount = 2;
                    } else if (verbsf_.contains(base)) {
                        counters.pastCount = 0;
                        counters.verbCount = 0;
                        counters.nounCount = 0;
                        counters.verbSCount = 2;
                    } else if (nounf_.contains(base)) {
                        counters.pastCount = 0;
                        counters.nounCount = 2;
                        counters.verbSCount = 0;
                        counters.verbCount = 0;
                    }
                    decrement = !verbextend_.contains(base);
                }
                if (decrement) {
                    if (counters.verbCount > 0)
                        --counters.verbCount;
                    if (counters.verbSCount > 0)
                        --counters.verbSCount;
                    if (counters.nounCount > 0)
                        --counters.nounCount;
                    counters.pastCount = counters.pastCount > 0 ? counters.pastCount - 1 : 0;
                }
            }
            if (!unit.pauseBefore)
                ++sinceBreak;
        }
    }

    // Pass 3: rendering, backward.
    std::vector<std::string> output(units.size());
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false;
    bool stressAhead = false;    // A: a later unit carries a primary stress
    bool stressForUnstr = false; // B: the same, cleared by an unstressed form
    for (std::size_t u = units.size(); u-- > 0;) {
        const auto& unit = units[u];
        const auto end = unit.start + unit.length;
        Context context;
        context.flag = unit.homographKey;
        context.atEnd = end == items.size();
        context.atStart = clauseInitial && unit.start == 0;
        context.nextFirstPhone = nextFirstPhone;
        context.nextIsBreak = nextIsBreak;
        auto& out = output[u];
        switch (unit.kind) {
        case UnitKind::literal:
            out = items[unit.start].text;
            break;
        case UnitKind::word: {
            context.stressedAfter = stressForUnstr;
            bool unstressed = false;
            out = selectWord(items[unit.start].text, context, &unstressed);
            if (unstressed)
                stressForUnstr = false;
            break;
        }
        case UnitKind::hyph:
            context.stressedAfter = stressAhead;
            out = selectHyph(items[unit.start].parts, context);
            stressForUnstr = stressAhead;
            break;
        case UnitKind::phrase:
            out = phraseRule(*unit.phrase, items, unit.start, unit.length, context);
            break;
        }
        const bool stressed = out.find(kPrimary) != std::string::npos;
        stressAhead = stressAhead || stressed;
        stressForUnstr = stressForUnstr || stressed;
        nextFirstPhone = firstPhone(out);
        nextIsBreak = unit.pauseBefore || breakAt(unit.start);
    }
    return output;
}

} // namespace corvenna
