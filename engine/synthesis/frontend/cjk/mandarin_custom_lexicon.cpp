#include "engine/synthesis/frontend/cjk/mandarin_custom_lexicon.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "engine/synthesis/frontend/cjk/mandarin_bopomofo_map.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/unicode.h"

#include <algorithm>

namespace corvenna {
namespace {

[[noreturn]] void fail(const std::string& message) {
    throw KokoroAneError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Every character that a bopomofo token may hold: the symbols of both maps, the tone digits and the
// punctuation that passes through.
const CanonicalTextSet& allowedBopomofoCharSet() {
    static const CanonicalTextSet set = [] {
        CanonicalTextSet made;
        const auto addCharacters = [&](std::string_view text) {
            for (std::string_view character : platform::unicode::characters(text))
                made.insert(character);
        };
        for (const auto& [initial, symbol] : MandarinBopomofoMap::initialMap())
            addCharacters(symbol);
        for (const auto& [final, symbol] : MandarinBopomofoMap::finalMap())
            addCharacters(symbol);
        addCharacters("12345");
        for (const auto& [mark, nothing] : MandarinBopomofoMap::allowedPunctuation())
            addCharacters(mark);
        return made;
    }();
    return set;
}

void validateBopomofo(std::string_view text, const std::string& word) {
    for (std::string_view character : platform::unicode::characters(text)) {
        if (!allowedBopomofoCharSet().contains(character))
            fail("'" + word + "' bopomofo token contains " + "char '" + std::string(character) +
                 "' that is not in the v1.1-zh vocab");
    }
}

MandarinCustomLexicon::Token parseToken(const std::string& token, const std::string& word) {
    if (token.empty())
        fail("'" + word + "' has an empty token");
    if (token.starts_with('@')) {
        std::string rest = token.substr(1);
        if (rest.empty())
            fail("'" + word + "' has a bare '@' token");
        validateBopomofo(rest, word);
        return MandarinCustomLexicon::Token::bopomofo(std::move(rest));
    }
    auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable)
        fail("'" + word + "' has invalid pinyin token " + "'" + token +
             "' (expected base+tone-digit, e.g. 'zi4')");
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        fail("'" + word + "' token '" + token + "' parsed but " + "MandarinBopomofoMap can't encode it");
    return MandarinCustomLexicon::Token::syllable(std::move(*syllable));
}

std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out;
    std::string current;
    platform::unicode::forEachCharacter(line, [&](std::string_view character) {
        if (platform::unicode::isWhitespace(character)) {
            if (!current.empty())
                out.push_back(std::move(current));
            current.clear();
        } else {
            current.append(character);
        }
        return true;
    });
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

} // namespace

MandarinCustomLexicon::MandarinCustomLexicon(const std::vector<std::pair<std::string, Tokens>>& entries) {
    entries_.reserve(entries.size());
    for (const auto& [word, tokens] : entries) {
        if (entries_.insert(word, tokens))
            maxKeyCharCount_ = std::max(maxKeyCharCount_,
                                        static_cast<std::int64_t>(platform::unicode::characterCount(word)));
    }
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenTexts(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
    std::vector<std::pair<std::string, Tokens>> parsed;
    parsed.reserve(entries.size());
    for (const auto& [word, texts] : entries) {
        if (word.empty())
            fail("empty word");
        if (texts.empty())
            fail("'" + word + "' has no tokens");
        Tokens tokens;
        tokens.reserve(texts.size());
        for (const std::string& text : texts)
            tokens.push_back(parseToken(text, word));
        parsed.emplace_back(word, std::move(tokens));
    }
    return MandarinCustomLexicon(parsed);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

std::optional<MandarinCustomLexicon::Match>
MandarinCustomLexicon::longestMatch(const std::vector<std::string_view>& characters,
                                    std::size_t start) const {
    if (entries_.empty() || start >= characters.size())
        return std::nullopt;
    const std::int64_t n = std::min(static_cast<std::int64_t>(characters.size() - start), maxKeyCharCount_);
    std::string text;
    for (std::int64_t length = n; length >= 1; --length) {
        text.clear();
        for (std::int64_t i = 0; i < length; ++i)
            text.append(characters[start + static_cast<std::size_t>(i)]);
        if (!entries_.mayHoldKeyOfLength(text.size()))
            continue;
        if (const Tokens* tokens = entries_.find(text))
            return Match{length, tokens};
    }
    return std::nullopt;
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    // The first of equivalent words stays, so the other's entries go in first.
    std::vector<std::pair<std::string, Tokens>> entries;
    entries.reserve(other.count() + count());
    for (const auto& [word, tokens] : other.entries_)
        entries.emplace_back(word, tokens);
    for (const auto& [word, tokens] : entries_)
        entries.emplace_back(word, tokens);
    return MandarinCustomLexicon(entries);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    CanonicalTextSet seen;
    std::size_t lineNumber = 0;
    std::size_t lineStart = 0;
    const auto readLine = [&](std::string_view line) {
        ++lineNumber;
        const std::string_view trimmed = trimmingHorizontalWhitespace(line);
        if (trimmed.empty() || trimmed.starts_with('#'))
            return;
        std::vector<std::string> parts = fields(trimmed);
        if (parts.size() < 2)
            fail("line " + std::to_string(lineNumber) + " has no tokens: '" + std::string(trimmed) + "'");
        if (!seen.insert(parts[0]))
            fail("duplicate word '" + parts[0] + "' on line " + std::to_string(lineNumber));
        std::string word = std::move(parts[0]);
        parts.erase(parts.begin());
        entries.emplace_back(std::move(word), std::move(parts));
    };
    // A carriage return and a line feed make one character, which ends no line.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' && !(at > 0 && text[at - 1] == '\r')) {
            readLine(text.substr(lineStart, at - lineStart));
            lineStart = at + 1;
        }
    }
    readLine(text.substr(lineStart));
    return fromTokenTexts(entries);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    const std::string bytes = readDataFile(file);
    if (!platform::unicode::isValidUtf8(bytes))
        fail("file is not valid UTF-8 at " + file.string());
    return parse(bytes);
}

} // namespace corvenna
