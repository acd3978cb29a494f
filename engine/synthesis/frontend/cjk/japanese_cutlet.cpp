#include "engine/synthesis/frontend/cjk/japanese_cutlet.h"

#include "engine/synthesis/frontend/cjk/japanese_kana_table.h"
#include "engine/synthesis/frontend/cjk/japanese_number_reader.h"
#include "engine/synthesis/frontend/cjk/japanese_tokenizer.h"
#include "platform/ascii.h"
#include "platform/unicode.h"

#include <algorithm>

namespace corvenna::JapaneseCutlet {
namespace {

namespace unicode = platform::unicode;

bool isAsciiDigit(std::string_view character) {
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

std::string entryOf(std::string_view kana) {
    const std::string* found = JapaneseKanaTable::phonemes(kana);
    return found ? *found : std::string();
}

// The syllabic n before the phonemes of the next character.
std::string syllabicN(std::string_view following) {
    if (following.empty())
        return "ɴ";
    const std::string_view first = unicode::firstCharacters(following, 1);
    const auto startsWithOneOf = [&](std::initializer_list<std::string_view> letters) {
        return std::find(letters.begin(), letters.end(), first) != letters.end();
    };
    if (startsWithOneOf({"m", "p", "b"}))
        return "m";
    if (startsWithOneOf({"k", "ɡ"}))
        return "ŋ";
    if (startsWithOneOf({"ɲ", "ʨ", "ʥ"}))
        return "ɲ";
    if (startsWithOneOf({"n", "t", "d", "ɾ", "z"}))
        return "n";
    return "ɴ";
}

std::string concatenated(std::string_view a, std::string_view b) {
    std::string out(a);
    out.append(b);
    return out;
}

} // namespace

bool isDecimalDigit(std::string_view character) {
    if (character.empty())
        return false;
    const auto [scalar, length] = unicode::decodeScalar(character, 0);
    return length == character.size() && unicode::isDecimalDigit(scalar);
}

std::string normalize(std::string_view text) {
    std::string first;
    first.reserve(text.size());
    const auto characters = unicode::characters(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string_view c = characters[i];
        if ((c == "〜" || c == "～") && i + 1 < characters.size() && isDecimalDigit(characters[i + 1]))
            first += "から";
        else if (const auto full = JapaneseKanaTable::fullSizeKatakana(c))
            first += *full;
        else
            first += c;
    }
    const std::string compatible = unicode::compatibilityComposed(first);
    std::string out;
    out.reserve(compatible.size() + 16);
    std::string run;
    const auto flush = [&] {
        if (!run.empty()) {
            out += ' ';
            out += JapaneseNumberReader::hiragana(run);
            run.clear();
        }
    };
    unicode::forEachCharacter(compatible, [&](std::string_view c) {
        if (isAsciiDigit(c)) {
            run += c;
        } else {
            flush();
            out += c;
        }
        return true;
    });
    flush();
    return out;
}

std::string foldingHalfWidthForms(std::string_view text) {
    const std::u32string scalars = unicode::scalars(text);
    std::string out;
    out.reserve(text.size());
    std::u32string pending;
    const auto flush = [&] {
        if (!pending.empty()) {
            out += unicode::compatibilityComposed(unicode::fromScalars(pending));
            pending.clear();
        }
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t s = scalars[i];
        if (s >= 0xFF61 && s <= 0xFF9F) {
            pending.push_back(s);
        } else if (s == 0xFF5E && i + 1 < scalars.size() && unicode::isDecimalDigit(scalars[i + 1])) {
            flush();
            out += "〜";
        } else {
            flush();
            unicode::appendScalar(out, s);
        }
    }
    flush();
    return out;
}

std::string katakanaToHiragana(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [scalar, length] = unicode::decodeScalar(text, at);
        if (scalar >= 0x30A1 && scalar <= 0x30F6)
            unicode::appendScalar(out, scalar - 0x60);
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string singleMapping(std::optional<std::string_view> p, std::string_view c,
                          std::optional<std::string_view> n) {
    if (JapaneseKanaTable::isOdoriji(c)) {
        if (c == "ゝ" || c == "ヽ")
            return p ? entryOf(*p) : std::string();
        if (c == "ゞ" || c == "ヾ") {
            if (!p)
                return {};
            const auto voiced = JapaneseKanaTable::addDakuten(*p);
            return voiced ? entryOf(*voiced) : std::string();
        }
        return {};
    }
    if (p) {
        if (const std::string* pair = JapaneseKanaTable::phonemes(concatenated(*p, c)))
            return *pair;
    }
    if (n) {
        if (JapaneseKanaTable::phonemes(concatenated(c, *n)))
            return {};
        if (JapaneseKanaTable::isSutegana(*n)) {
            if (c == "っ")
                return {};
            const std::string own = entryOf(c);
            const std::string_view last = unicode::lastCharacters(own, 1);
            return std::string(own.substr(0, own.size() - last.size())) + entryOf(*n);
        }
    }
    if (JapaneseKanaTable::isSutegana(c))
        return {};
    if (c == "ー")
        return "ː";
    if (c == "っ")
        return "ʔ";
    if (c == "ん")
        return syllabicN(n ? entryOf(*n) : std::string());
    return entryOf(c);
}

std::string romajiWord(const Word& word) {
    if (platform::ascii::isAscii(word.surface))
        return word.surface;
    std::string out;
    if (word.charType == 3) {
        unicode::forEachCharacter(word.surface, [&](std::string_view c) {
            const std::string* found = JapaneseKanaTable::phonemes(c);
            out += found ? std::string_view(*found) : c;
            return true;
        });
    } else if (word.charType == 6) {
        const auto characters = unicode::characters(word.hira);
        for (std::size_t i = 0; i < characters.size(); ++i) {
            const std::optional<std::string_view> previous =
                i > 0 ? std::optional<std::string_view>(characters[i - 1]) : std::nullopt;
            const std::optional<std::string_view> next =
                i + 1 < characters.size() ? std::optional<std::string_view>(characters[i + 1]) : std::nullopt;
            out += singleMapping(previous, characters[i], next);
        }
    }
    return out;
}

std::vector<Token> romajiTokens(const std::vector<Word>& words, const CanonicalTextSet& dictionaryWords) {
    // Join listed word sequences. A span can only be listed while its surfaces fit the longest listed word,
    // so no longer span is built.
    std::vector<Word> joined;
    joined.reserve(words.size());
    std::string run;
    std::vector<std::size_t> runEnds;
    for (std::size_t i = 0; i < words.size();) {
        std::size_t end = i + 1;
        run = words[i].surface;
        runEnds.assign(1, run.size());
        while (end < words.size() && words[end].charType == words[i].charType &&
               dictionaryWords.mayHoldKeyOfLength(run.size() + words[end].surface.size())) {
            run += words[end].surface;
            runEnds.push_back(run.size());
            ++end;
        }
        // One normalisation check for the whole run; its prefixes are then composed too.
        const bool composed = end > i + 1 && platform::unicode::isCanonicallyComposed(run);
        std::size_t groupEnd = i + 1;
        for (std::size_t span = end; span > i + 1; --span) {
            const std::string_view surface = std::string_view(run).substr(0, runEnds[span - i - 1]);
            if (composed ? dictionaryWords.findComposed(surface) != nullptr
                         : dictionaryWords.contains(surface)) {
                groupEnd = span;
                break;
            }
        }
        Word group{words[i].surface, words[i].hira, words[i].charType};
        for (std::size_t k = i + 1; k < groupEnd; ++k) {
            group.surface += words[k].surface;
            group.hira += words[k].hira;
        }
        joined.push_back(std::move(group));
        i = groupEnd;
    }

    std::vector<Token> tokens;
    tokens.reserve(joined.size());
    for (const Word& word : joined) {
        std::string r = romajiWord(word);
        Token token;
        const std::string_view s = word.surface;
        if (s == "「" || s == "『" || s == "«" || r == "(" || r == "[") {
            if (!tokens.empty())
                tokens.back().space = true;
            token.space = false;
        } else if (s == "」" || s == "』" || s == "»" || r == "]" || r == ")" || r == "." || r == "," ||
                   r == "?" || r == "!" || r == ":") {
            if (!tokens.empty())
                tokens.back().space = false;
            token.space = true;
        } else {
            token.space = r != " ";
        }
        token.surface = std::move(r);
        tokens.push_back(std::move(token));
    }
    constexpr std::string_view smallTsu = "っ";
    for (Token& token : tokens) {
        for (std::size_t at = token.surface.find(smallTsu); at != std::string::npos;
             at = token.surface.find(smallTsu, at))
            token.surface.erase(at, smallTsu.size());
    }
    return tokens;
}

std::string removingSpacesAroundGlottalStop(std::string_view text) {
    static const CanonicalTextSet keepAfter{"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
    static const CanonicalTextSet keepBefore{"\"", "«", "“"};
    const auto characters = unicode::characters(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string_view c = characters[i];
        if (c != " ") {
            out += c;
            continue;
        }
        const bool hasPrevious = i > 0, hasNext = i + 1 < characters.size();
        const bool beforeStop =
            hasNext && characters[i + 1] == "ʔ" && hasPrevious && !keepAfter.contains(characters[i - 1]);
        const bool afterStop =
            hasPrevious && characters[i - 1] == "ʔ" && (!hasNext || !keepBefore.contains(characters[i + 1]));
        if (!beforeStop && !afterStop)
            out += c;
    }
    return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const CanonicalTextSet& words) {
    if (text.empty())
        return {};
    const std::string normalized = normalize(text);
    std::vector<Word> cutletWords;
    for (auto& word : tokenizer.tokenize(normalized)) {
        const std::string& reading = !word.pron.empty()   ? word.pron
                                     : !word.kana.empty() ? word.kana
                                                          : word.surface;
        const std::int64_t charType = !word.isUnknown ? 6 : word.charType == 7 ? 6 : word.charType;
        std::string hira = katakanaToHiragana(reading);
        cutletWords.push_back(Word{std::move(word.surface), std::move(hira), charType});
    }
    std::string spaced;
    for (const Token& token : romajiTokens(cutletWords, words)) {
        spaced += token.surface;
        if (token.space)
            spaced += ' ';
    }
    std::string collapsed;
    collapsed.reserve(spaced.size());
    for (std::size_t at = 0; at < spaced.size();) {
        const std::size_t begin = spaced.find_first_not_of(' ', at);
        if (begin == std::string::npos)
            break;
        const std::size_t end = std::min(spaced.find(' ', begin), spaced.size());
        if (!collapsed.empty())
            collapsed += ' ';
        collapsed.append(spaced, begin, end - begin);
        at = end;
    }
    std::string bracketed;
    bracketed.reserve(collapsed.size());
    for (char c : collapsed) {
        if (c == '(')
            bracketed += "«";
        else if (c == ')')
            bracketed += "»";
        else
            bracketed += c;
    }
    return removingSpacesAroundGlottalStop(bracketed);
}

} // namespace corvenna::JapaneseCutlet
