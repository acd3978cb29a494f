#pragma once

#include <optional>
#include <string>
#include <string_view>

// One written pinyin syllable as bare letters and a tone. Readings of the pinyin dictionaries carry tone
// marks (zhōng); the custom lexicon's carry a tone digit (zhong1).
namespace corvenna::MandarinPinyinNormalizer {

struct Syllable {
    std::string base;           // letters without tone marks; ü is written v
    int tone = 5;               // 1 to 4, 5 for the neutral tone
    bool erhua = false;         // an r-colouring absorbed from a following "er"
    bool isErhuaSuffix = false; // this "er" merges into the syllable before it

    friend bool operator==(const Syllable&, const Syllable&) = default;
};

// Tone-mark form: every marked vowel (or syllabic n, m) becomes its plain letter, the last mark decides the
// tone, no mark gives tone 5. Marks match under canonical equivalence (a + U+0304 is ā). Everything else
// passes into the base unchanged. Never fails.
Syllable normalize(std::string_view syllable);

// Tone-digit form: letters a-z or ü (any case), then one digit 1-5. Anything else is none.
std::optional<Syllable> parseDigitForm(std::string_view syllable);

} // namespace corvenna::MandarinPinyinNormalizer
