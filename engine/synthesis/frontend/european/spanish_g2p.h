#pragma once

#include "engine/synthesis/frontend/european/kokoro_ane_lexicon.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The Spanish phonemizer of the Kokoro Spanish voices: words and punctuation, reduced stress for function
// words, acronyms spelled with Spanish letter names, the lexicon or else the word rules (letters to phones,
// syllables, stress from written accents or the word's ending), allophones with context from the word before,
// and assimilation of a final n or d to the next word. Pure functions over constant tables.
namespace corvenna::SpanishG2P {

enum class Stress { primary, secondary, none };
enum class SegmentKind { consonant, vowel, glide };

struct Segment {
    std::string phone; // may be empty: a medial h
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false; // the letter carried a written acute accent
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct Syllable {
    std::vector<std::size_t> onset; // indices into the word's segments
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
    friend bool operator==(const Syllable&, const Syllable&) = default;
};

struct Token {
    std::string text;
    bool isWord = false;
    friend bool operator==(const Token&, const Token&) = default;
};

struct Entry {
    bool isWord = false;
    std::string text;
};

// The phoneme string of a text; never fails (an empty result is the caller's to judge).
std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon);

std::vector<Token> tokenize(std::string_view text);
// An all-capital word of letters with Spanish names: one consonant, or two to five letters without vowels.
bool isAcronym(std::string_view word);
std::string spell(std::string_view word);
// Lenition (b, d, ɡ to β, ð, ɣ), nasal place and long p before t, in context: `previous` is the last phone of
// the word before (none after a pause). With firstPhoneOnly, only the first phone is treated.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);
std::string stripStress(std::string_view phonemes);
std::string join(const std::vector<Entry>& entries);

// The word rules: one word to its stressed phoneme string ("" for a word without phones).
std::string phonemizeWord(std::string_view word, Stress stress);
// Keeps the letters of the Spanish alphabet; a letter with diacritics outside it loses them when what remains
// is Spanish (ç → c); anything else, capitals included, is dropped.
std::string foldForeign(std::string_view word);
std::vector<Segment> segment(const std::vector<std::string_view>& letters);
// Settles which glides act as vowels (in place) and groups the segments into syllables; none without a
// nucleus.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables);
// The nucleus as (on-glide, vowel part), the vowel part a falling-diphthong symbol where one applies.
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);

} // namespace corvenna::SpanishG2P
