#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"

#include "engine/synthesis/frontend/european/english_word_resolver.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

// U+2019, U+2018 and U+02BC stand for the apostrophe.
constexpr std::array<std::string_view, 3> kSmartApostrophes{"\u2019", "\u2018", "\u02BC"};
constexpr std::array<std::string_view, 6> kKnownLeadingApostropheWords{"'cause", "'em",   "'til",
                                                                       "'tis",   "'twas", "'twere"};

std::string normalizeApostrophes(std::string_view text) {
    const bool any =
        std::any_of(kSmartApostrophes.begin(), kSmartApostrophes.end(),
                    [&](std::string_view mark) { return text.find(mark) != std::string_view::npos; });
    if (!any)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::string_view character : unicode::characters(text)) {
        const bool smart = std::find(kSmartApostrophes.begin(), kSmartApostrophes.end(), character) !=
                           kSmartApostrophes.end();
        out += smart ? std::string_view("'") : character;
    }
    return out;
}

bool isLetterOrNumber(std::string_view character) {
    return unicode::isLetter(character) || unicode::isNumber(character);
}

// Whether the letters after the apostrophe at `at`, lower-cased and after an apostrophe, make a known word.
bool startsKnownLeadingApostropheWord(const std::vector<std::string_view>& characters, std::size_t at) {
    constexpr std::size_t kLongestLetters = 5; // "twere"
    std::string letters;
    std::size_t count = 0;
    for (std::size_t i = at + 1; i < characters.size() && unicode::isLetter(characters[i]); ++i) {
        if (++count > kLongestLetters)
            return false;
        letters += characters[i];
    }
    if (count == 0)
        return false;
    const std::string word = "'" + unicode::lowercased(letters);
    return std::find(kKnownLeadingApostropheWords.begin(), kKnownLeadingApostropheWords.end(), word) !=
           kKnownLeadingApostropheWords.end();
}

// One token: a run of characters [begin, end) of the text.
struct Token {
    std::size_t begin;
    std::size_t end;
};

std::vector<Token> splitWords(const std::vector<std::string_view>& characters) {
    std::vector<Token> tokens;
    std::size_t bufferStart = 0;
    std::size_t bufferEnd = 0; // empty when equal
    auto emit = [&] {
        if (bufferEnd > bufferStart)
            tokens.push_back({bufferStart, bufferEnd});
    };
    auto startOrExtend = [&](std::size_t i) {
        if (bufferEnd == bufferStart)
            bufferStart = i;
        bufferEnd = i + 1;
    };
    auto single = [&](std::size_t i) {
        emit();
        tokens.push_back({i, i + 1});
        bufferStart = bufferEnd = i + 1;
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string_view character = characters[i];
        const bool bufferEmpty = bufferEnd == bufferStart;
        if (unicode::isWhitespace(character)) {
            emit();
            bufferStart = bufferEnd = i + 1;
        } else if (character == "'") {
            const bool nextIsWordCharacter = i + 1 < characters.size() && isLetterOrNumber(characters[i + 1]);
            if (!bufferEmpty && nextIsWordCharacter)
                startOrExtend(i);
            else if (bufferEmpty && startsKnownLeadingApostropheWord(characters, i))
                startOrExtend(i);
            else
                single(i);
        } else if (isLetterOrNumber(character) || character == "-") {
            startOrExtend(i);
        } else {
            single(i);
        }
    }
    emit();
    return tokens;
}

} // namespace

KokoroAneEnglishPhonemizer::KokoroAneEnglishPhonemizer(PhonemeTokenTable wordToPhonemes,
                                                       PhonemeTokenTable caseSensitiveWordToPhonemes,
                                                       CanonicalTextMap<std::string> customLexicon,
                                                       CanonicalTextSet allowedPunctuation)
    : tables_{std::move(wordToPhonemes), std::move(caseSensitiveWordToPhonemes), std::move(customLexicon),
              std::move(allowedPunctuation)},
      logger_("KokoroAneEnglishPhonemizer") {}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view rawText, const Fallback& fallback) const {
    const std::string valid = unicode::withInvalidUtf8Replaced(rawText);
    const std::string_view trimmed = unicode::trimmed(valid);
    if (trimmed.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");
    const std::string text = normalizeApostrophes(trimmed);
    const std::vector<std::string_view> characters = unicode::characters(text);

    EnglishWordResolver resolver(tables_, logger_, fallback);
    std::vector<std::string> pieces;
    for (const Token& token : splitWords(characters)) {
        const std::span<const std::string_view> tokenCharacters(characters.data() + token.begin,
                                                                token.end - token.begin);
        const bool isWord = tokenCharacters.size() > 1 || isLetterOrNumber(tokenCharacters.front());
        if (isWord) {
            if (auto phonemes = resolver.resolve(tokenCharacters))
                pieces.push_back(std::move(*phonemes));
        } else if (tables_.allowedPunctuation.contains(tokenCharacters.front())) {
            if (pieces.empty())
                pieces.emplace_back(tokenCharacters.front());
            else
                pieces.back() += tokenCharacters.front();
        }
    }
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += pieces[i];
    }
    if (out.empty())
        throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" +
                                                    std::string(trimmed) + "'");
    return out;
}

} // namespace corvenna
