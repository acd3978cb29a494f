#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The StyleTTS2 symbol table: each character (extended grapheme cluster) of a phoneme string to the token id
// the models were trained with, its position in `symbols()`. Canonically equivalent characters are one key
// ("ç" precomposed or "c" and U+0327). Built once, on first use, thread-safely.
struct StyleTTS2TextCleaner {
    static constexpr std::string_view padSymbol = "$";
    // Ids 1 to 16.
    static constexpr std::string_view punctuation = ";:,.!?¡¿—…\"«»“” ";
    // Ids 17 to 68.
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Ids 69 to 176: 109 scalars, 108 characters, since the first apostrophe and U+0329 form one.
    static constexpr std::string_view ipaLetters = "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾ"
                                                   "ɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'̩'ᵻ";
    static constexpr int vocabularySize = 177;

    // The pad, then the characters of punctuation, letters and ipaLetters, in order.
    static const std::vector<std::string>& symbols();
    // Each symbol to its position.
    static const CanonicalTextMap<std::int32_t>& dictionary();

    // The ids of the text's characters in order, after a 0 (the pad) when prependPad; characters that are not
    // in the table are skipped.
    static std::vector<std::int32_t> encode(std::string_view text, bool prependPad);
};

} // namespace corvenna
