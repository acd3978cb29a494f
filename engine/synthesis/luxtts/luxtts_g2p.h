#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvenna {

// The English grapheme-to-phoneme converter of the LuxTTS engine: a pronunciation lexicon with context
// variants, multi-word phrases, homographs chosen by the grammatical context, the word lists behind that
// context and letter names for spelling. Its text goes through the LuxTTS normaliser, is cut into clauses at
// punctuation and each clause is pronounced from the lexicon. Immutable once loaded: share it freely between
// threads.
class LuxTtsG2p {
public:
    // One lexicon entry; every pronunciation in the model's phoneme alphabet.
    struct Row {
        std::string mid;                  // default
        std::optional<std::string> final; // the word ends its clause
        std::optional<std::string> unstr; // chosen by the clause stress rule
        std::optional<std::string> vowel; // the next phone is a vowel
        std::optional<std::string> pause; // a break follows
        std::optional<std::string> start; // the word opens the clause
        std::optional<std::string> rvar;  // the next phone is "ɹ"
        friend bool operator==(const Row&, const Row&) = default;
    };

    struct PhraseEntry {
        std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
        bool atEndOnly = false;             // flagged "$atend"
        std::vector<std::string> flagWords; // the key's words
        friend bool operator==(const PhraseEntry&, const PhraseEntry&) = default;
    };

    // An element of a clause.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;               // word: as written; literal: ready-made phonemes
        std::vector<std::string> parts; // hyph: the parts without the hyphens
        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string text) { return {Kind::literal, std::move(text), {}}; }
        friend bool operator==(const Item&, const Item&) = default;
    };

    // A token of the normalised text with its range in Unicode scalars (half-open).
    struct RawToken {
        std::string text;
        std::int64_t start = 0;
        std::int64_t end = 0;
        friend bool operator==(const RawToken&, const RawToken&) = default;
    };

    // The bundled resources "luxtts_en_us_lexicon.tsv.zz" and "luxtts_en_us_g2p_aux.json" of the library's
    // resource bundle. Throws LuxTtsError tokenizerFailed "bundled G2P resources missing" when either is not
    // there, and what the file constructor throws.
    LuxTtsG2p();
    // The lexicon (one raw DEFLATE stream of UTF-8 "key<TAB>mid<TAB>final<TAB>unstr<TAB>vowel<TAB>pause<TAB>
    // start<TAB>rvar" lines) and the auxiliary JSON. Throws the read error (platform::SystemError) or the
    // JSON parser's error (platform::JsonDecodeError) unchanged, and LuxTtsError tokenizerFailed "cannot
    // decompress lexicon: <reason>", "lexicon is not UTF-8" or "malformed G2P aux JSON".
    LuxTtsG2p(const std::filesystem::path& lexiconFile, const std::filesystem::path& auxFile);

    // The normaliser's punctuation folding and expansions, then phonemizeNormalized.
    std::string phonemize(std::string_view text) const;
    // One phoneme string for normalised text: clauses pronounced and joined with their punctuation.
    std::string phonemizeNormalized(std::string_view text) const;
    static std::vector<RawToken> rawTokens(std::string_view text);

    // One pronunciation per unit of the clause (phrases span several items; empty strings possible).
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;

    const Row* lookup(std::string_view word) const;
    std::string oovPron(std::string_view word) const;
    std::string spellLetters(std::string_view word) const;
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    static std::string suffixS(std::string_view pronunciation);
    static std::vector<std::string> camelParts(std::string_view word);
    // The first character (grapheme) that is not a stress mark.
    static std::optional<std::string> firstPhone(std::string_view pronunciation);

    // The context a word is read in; `unstressed` reports whether the unstressed form was taken.
    struct Context {
        std::optional<std::string> flag{}; // homograph key
        bool atEnd = false;
        bool atStart = false;
        std::optional<std::string> nextFirstPhone{};
        bool nextIsBreak = false;
        bool stressedAfter = false;
    };
    std::string selectWord(std::string_view word, const Context& context, bool* unstressed = nullptr) const;
    std::string selectHyph(const std::vector<std::string>& parts, const Context& context) const;

    const std::unordered_map<std::string, Row>& entries() const { return entries_; }
    const std::unordered_map<std::string, PhraseEntry>& phrases() const { return phrases_; }
    std::int64_t maxPhraseLength() const { return maxPhraseLength_; }
    const std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& homographs() const {
        return homographs_;
    }
    const std::unordered_set<std::string>& verbf() const { return verbf_; }
    const std::unordered_set<std::string>& verbsf() const { return verbsf_; }
    const std::unordered_set<std::string>& nounf() const { return nounf_; }
    const std::unordered_set<std::string>& pastf() const { return pastf_; }
    const std::unordered_set<std::string>& verbextend() const { return verbextend_; }
    const std::unordered_set<std::string>& pauseWords() const { return pauseWords_; }
    const std::unordered_set<std::string>& allcapsWords() const { return allcapsWords_; }
    const std::unordered_map<std::string, std::string>& letters() const { return letters_; }

private:
    struct Counters;
    std::optional<std::string> homographKey(const Counters& counters, std::string_view word) const;
    std::string selectWithRow(const Row& row, const Context& context, bool* unstressed) const;
    std::string phraseRule(const PhraseEntry& entry, const std::vector<Item>& items, std::size_t first,
                           std::size_t count, const Context& context) const;

    std::unordered_map<std::string, Row> entries_;
    std::unordered_map<std::string, PhraseEntry> phrases_;
    std::int64_t maxPhraseLength_ = 1;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs_;
    std::unordered_set<std::string> verbf_, verbsf_, nounf_, pastf_, verbextend_, pauseWords_, allcapsWords_;
    std::unordered_map<std::string, std::string> letters_;
};

} // namespace corvenna
