#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/frontend/canonical_text_map.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// Turns one normalised English text into one phoneme string: words separated by single blanks, allowed
// punctuation attached to the word before it. Each word is resolved, in this order, by the custom lexicon,
// letter names for the listed initialisms, the lexicon tables, letter names for short all-capital words,
// possessive and hyphenated-compound rules, and last the caller's fallback. A plain value: phonemize may run
// on any number of threads at once.
class KokoroAneEnglishPhonemizer {
public:
    // Maps a word's key (lower-cased letters, marks, decimal digits and apostrophes) to phoneme pieces,
    // joined with no separator; none or an empty list when it knows none. May throw.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

    KokoroAneEnglishPhonemizer(PhonemeTokenTable wordToPhonemes,
                               PhonemeTokenTable caseSensitiveWordToPhonemes,
                               CanonicalTextMap<std::string> customLexicon,
                               CanonicalTextSet allowedPunctuation);

    // Throws KokoroAneError::inputProcessingFailed "(empty input)" for a blank text and "produced no phonemes
    // for input '<trimmed text>'" when nothing comes out; an error of the fallback passes through unchanged.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    struct Tables {
        PhonemeTokenTable wordToPhonemes;
        PhonemeTokenTable caseSensitiveWordToPhonemes;
        CanonicalTextMap<std::string> customLexicon;
        CanonicalTextSet allowedPunctuation;
    };

private:
    Tables tables_;
    AppLogger logger_;
};

} // namespace corvenna
