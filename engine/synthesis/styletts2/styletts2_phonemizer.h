#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// English text to the IPA string the StyleTTS2 (and Tonquil) symbol table encodes: the lexicon first,
// initialisms letter by letter, the neural grapheme-to-phoneme model for the rest. Lexicon and model phonemes
// write five diphthongs as capitals ("A" = "eɪ", "O" = "oʊ", "I" = "aɪ", "Y" = "ɔɪ", "W" = "aʊ"), expanded
// here. Immutable after construction; any number of calls may run at once.
class StyleTTS2Phonemizer {
public:
    // The phoneme tokens of one word, none when the model has nothing, or an exception.
    using NeuralG2P = std::function<std::optional<std::vector<std::string>>(std::string_view word)>;

    // Either table may be empty. Without a model the shared English G2P model is used.
    StyleTTS2Phonemizer(PhonemeTokenTable wordToPhonemes, PhonemeTokenTable caseSensitiveWordToPhonemes,
                        NeuralG2P g2p = nullptr);

    // The words' phonemes joined by one space; "" for text of only white space. Throws
    // StyleTTS2Error::phonemizationFailed when no token was punctuation or was found through letters, lexicon
    // or model.
    std::string phonemize(std::string_view text) const;
    // phonemize, then the token ids with the pad in front.
    std::vector<std::int32_t> encode(std::string_view text) const;

    static std::string expandMisakiShorthand(std::string_view s);

private:
    static std::vector<std::string> splitWords(std::string_view text);
    static std::string normalizeKey(std::string_view word);
    const std::vector<std::string>* lookupLexicon(std::string_view word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

    AppLogger logger_;
    PhonemeTokenTable wordToPhonemes_;
    PhonemeTokenTable caseSensitiveWordToPhonemes_;
    NeuralG2P g2p_;
};

} // namespace corvenna
