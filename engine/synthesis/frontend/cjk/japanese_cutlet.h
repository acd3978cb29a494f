#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

class JapaneseTokenizer;

// The rule layer of the Japanese front end, in the manner of the cutlet romaniser but giving IPA phonemes:
// text normalised before tokenization (wave dashes before digits, small katakana, compatibility forms,
// numbers read in kana), kana mapped to phonemes with the context rules of small kana, iteration marks, the
// long-vowel mark, the small tsu and the syllabic n, word-list joining, spacing and the glottal stop.
// Stateless; the tables are built once.
namespace JapaneseCutlet {

struct Word {
    std::string surface;
    std::string hira;          // the reading in hiragana
    std::int64_t charType = 0; // 3 symbols, read character by character; 6 read from `hira`

    friend bool operator==(const Word&, const Word&) = default;
};

struct Token {
    std::string surface; // phonemes
    bool space = false;  // a space follows in the output

    friend bool operator==(const Token&, const Token&) = default;
};

std::string normalize(std::string_view text);
// One scalar of numeric type Decimal.
bool isDecimalDigit(std::string_view character);
// Half-width katakana and punctuation in their full-width forms (ｶﾞ → ガ), ～ before a digit as 〜.
std::string foldingHalfWidthForms(std::string_view text);
// ァ..ヶ lowered to ぁ..ゖ; everything else (ー, ヽ, ヾ, ヷ..ヺ) stays.
std::string katakanaToHiragana(std::string_view text);
// The phonemes of the current character in its context.
std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next);
std::string romajiWord(const Word& word);
// Consecutive words of one category whose surfaces together are a listed word become one; then tokens with
// their spacing; every っ is removed from the tokens.
std::vector<Token> romajiTokens(const std::vector<Word>& words, const CanonicalTextSet& dictionaryWords);
std::string removingSpacesAroundGlottalStop(std::string_view text);

// Text to its phoneme string: normalised, tokenized, mapped and spaced; possibly empty. Never fails.
std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const CanonicalTextSet& words);

} // namespace JapaneseCutlet

} // namespace corvenna
