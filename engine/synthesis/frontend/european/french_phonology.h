#pragma once

#include "engine/synthesis/frontend/european/kokoro_ane_lexicon.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rules that turn a French text into the phoneme string of the Kokoro French voices: quotes and
// apostrophes, tokens, fixed phrases, acronyms, elision, stress classes, hyphenated compounds with their
// clitics, stress marks, liaison and joining; and the phoneme-level half: the inventory, the stressed vowel
// and the rewrite of general IPA into the lexicon's notation. Pure functions over constant tables.
namespace corvenna::FrenchPhonology {

struct Token {
    std::string text;
    bool isWord = false;      // a word, or else one punctuation or symbol character
    bool spaceBefore = false; // white space stood between it and the token before
    friend bool operator==(const Token&, const Token&) = default;
};

enum class Stress { primary, secondary, none };

struct Pronunciation {
    enum class Kind {
        entry, // a lexicon entry in the target notation, possibly with stress marks
        ipa,   // general IPA (a citation form or a fallback model's output), rewritten by mapToEspeak
    };
    Kind kind = Kind::entry;
    std::string phonemes;
    bool hAspire = false; // entries only: the word begins with an aspirated h
    friend bool operator==(const Pronunciation&, const Pronunciation&) = default;
};

// Whether the lexicon holds a lower-case word (decides whether an apostrophe splits off an elided article).
using IsLexiconEntry = std::function<bool(const std::string& word)>;
// The pronunciation of a word, or none.
using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;

struct WordPhonemes {
    std::string phonemes;
    bool hAspire = false;
};

struct Joinable {
    bool isWord = false;
    std::string text;
    bool spaceBefore = false;
};

// The phoneme string of a whole text. A word without pronunciation drops out; punctuation stays.
std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup);

std::vector<Token> tokenize(std::string_view text);
// Citation overrides first, then the lexicon's case-sensitive table, then its lower-case table.
std::optional<Pronunciation> lookup(std::string_view word, const KokoroAneLexicon& lexicon);
WordPhonemes wordPhonemes(std::string_view word, Stress stress, const Lookup& lookup);
// Puts "ˈ" or "ˌ" right before the stress-bearing vowel; nothing for Stress::none or without a vowel.
std::string addStress(std::string_view phonemes, Stress stress);
std::string stripStress(std::string_view phonemes);
// An all-capital token of one letter (but A and Y) or of two to five letters without vowels.
bool isSpelledAcronym(std::string_view tokenText);
// The letter names, secondary marks on all but the last, which gets the primary mark.
std::string spell(std::string_view word);
bool startsWithVowel(std::string_view phonemes);
// The phonemes with the liaison consonant the word gives to a vowel that follows, if any.
std::string applyLiaison(std::string_view word, std::string_view phonemes);
// One space between words; punctuation sticks to the word before unless blank space stood before it.
std::string join(const std::vector<Joinable>& items);

// The index of the vowel that carries word stress: the last vowel, or the one before a final schwa; -1 when
// there is none.
std::int64_t lastVowelIndex(const std::u32string& scalars);
// Rewrites general IPA into the lexicon's notation, repaired by the written word (lower case; empty turns off
// every repair that reads the word).
std::string mapToEspeak(std::string_view phonemes, std::string_view word);
// Group 1 of every match of the pattern in the text, in order (matches without it are skipped); nothing when
// the pattern does not compile.
std::vector<std::string> allMatches(std::string_view pattern, std::string_view text);

// The phoneme sets, as scalars: vowels "aeiouyøœɛɔɑəɜ", consonants "bdfɡklmnpstvzʃʒʁjwɲŋ", and the second
// consonants of an onset "ʁlj".
bool isVowel(char32_t scalar);
bool isConsonant(char32_t scalar);
bool isOnsetSecond(char32_t scalar);

} // namespace corvenna::FrenchPhonology
