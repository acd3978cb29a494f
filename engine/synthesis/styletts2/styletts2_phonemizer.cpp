#include "engine/synthesis/styletts2/styletts2_phonemizer.h"

#include "engine/synthesis/frontend/european/english_text_normalizer.h"
#include "engine/synthesis/frontend/european/g2p_model.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_text_cleaner.h"
#include "platform/unicode.h"

#include <utility>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += separator;
        out += pieces[i];
    }
    return out;
}

bool isPunctuationOnly(std::string_view token) {
    bool all = true;
    unicode::forEachCharacter(token, [&](std::string_view character) {
        all = StyleTTS2TextCleaner::punctuation.find(character) != std::string_view::npos;
        return all;
    });
    return all;
}

bool isAsciiCapitals(std::string_view token) {
    for (char c : token)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

} // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(PhonemeTokenTable wordToPhonemes,
                                         PhonemeTokenTable caseSensitiveWordToPhonemes, NeuralG2P g2p)
    : logger_("StyleTTS2Phonemizer"), wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)), g2p_(std::move(g2p)) {
    if (!g2p_)
        g2p_ = [](std::string_view word) { return G2PModel::shared().phonemize(word); };
}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        switch (c) {
        case 'A':
            out += "eɪ";
            break;
        case 'O':
            out += "oʊ";
            break;
        case 'I':
            out += "aɪ";
            break;
        case 'Y':
            out += "ɔɪ";
            break;
        case 'W':
            out += "aʊ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
    std::vector<std::string> tokens;
    std::string word;
    unicode::forEachCharacter(text, [&](std::string_view character) {
        if (unicode::isWhitespace(character)) {
            if (!word.empty())
                tokens.push_back(std::exchange(word, {}));
        } else if (unicode::isLetter(character) || unicode::isNumber(character) || character == "'" ||
                   character == "-") {
            word += character;
        } else {
            if (!word.empty())
                tokens.push_back(std::exchange(word, {}));
            tokens.emplace_back(character);
        }
        return true;
    });
    if (!word.empty())
        tokens.push_back(std::move(word));
    return tokens;
}

std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    std::string key;
    for (char32_t scalar : unicode::scalars(unicode::lowercased(word)))
        if (unicode::isInCategoryClass(scalar, 'L') || unicode::isInCategoryClass(scalar, 'M') ||
            unicode::generalCategory(scalar) == "Nd" || scalar == U'\'')
            unicode::appendScalar(key, scalar);
    return key;
}

const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(std::string_view word) const {
    if (!caseSensitiveWordToPhonemes_.empty())
        if (const auto* entry = caseSensitiveWordToPhonemes_.find(word))
            return entry;
    const std::string key = normalizeKey(word);
    if (key.empty())
        return nullptr;
    if (!caseSensitiveWordToPhonemes_.empty())
        if (const auto* entry = caseSensitiveWordToPhonemes_.find(key))
            return entry;
    if (!wordToPhonemes_.empty())
        if (const auto* entry = wordToPhonemes_.find(key))
            return entry;
    return nullptr;
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
    if (caseSensitiveWordToPhonemes_.empty() || word.empty())
        return std::nullopt;
    std::vector<std::string> letters;
    bool spelled = true;
    unicode::forEachCharacter(word, [&](std::string_view character) {
        const auto* entry = caseSensitiveWordToPhonemes_.find(character);
        if (entry == nullptr || entry->empty()) {
            spelled = false;
            return false;
        }
        letters.push_back(expandMisakiShorthand(joined(*entry, "")));
        return true;
    });
    if (!spelled)
        return std::nullopt;
    return joined(letters, " ");
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const std::string_view trimmed = unicode::trimmed(text);
    if (trimmed.empty())
        return "";
    const std::vector<std::string> tokens = splitWords(EnglishTextNormalizer::normalize(trimmed));
    int lexiconHits = 0, g2pHits = 0;
    bool resolved = false;
    std::vector<std::string> pieces;
    for (const std::string& token : tokens) {
        if (token.empty())
            continue;
        if (isPunctuationOnly(token)) {
            pieces.push_back(token);
            resolved = true;
            continue;
        }
        if (EnglishInitialisms::letterNameOverrides().contains(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                pieces.push_back(std::move(*spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + token +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                           "pronunciation");
        }
        if (const auto* entry = lookupLexicon(token); entry != nullptr && !entry->empty()) {
            pieces.push_back(expandMisakiShorthand(joined(*entry, "")));
            ++lexiconHits;
            resolved = true;
            continue;
        }
        if (token.size() >= 2 && token.size() <= 5 && isAsciiCapitals(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                pieces.push_back(std::move(*spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
        }
        try {
            const std::optional<std::vector<std::string>> phonemes = g2p_(token);
            if (phonemes && !phonemes->empty()) {
                pieces.push_back(expandMisakiShorthand(joined(*phonemes, "")));
                ++g2pHits;
                resolved = true;
            } else {
                logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
                pieces.push_back(token);
            }
        } catch (const std::exception& error) {
            logger_.warning("G2P failed for '" + token + "': " + error.what() + "; passing graphemes");
            pieces.push_back(token);
        }
    }
    if (!wordToPhonemes_.empty())
        logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens — lexicon hits: " +
                      std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pHits));
    if (!resolved)
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  std::string(unicode::firstCharacters(text, 40)) + "')");
    return joined(pieces, " ");
}

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

} // namespace corvenna
