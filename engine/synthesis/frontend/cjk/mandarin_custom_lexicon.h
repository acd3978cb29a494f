#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"
#include "engine/synthesis/frontend/cjk/mandarin_pinyin_normalizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvenna {

// A user's fixed readings of Mandarin words: each word maps to tokens, each a pinyin syllable with a tone
// digit or finished phoneme text in the voices' bopomofo alphabet. Every entry is checked when the lexicon is
// built, so every entry can be voiced. An immutable value; words compare under canonical equivalence.
class MandarinCustomLexicon {
public:
    class Token {
    public:
        static Token syllable(MandarinPinyinNormalizer::Syllable syllable) {
            return Token(std::move(syllable));
        }
        static Token bopomofo(std::string text) { return Token(std::move(text)); }

        // The syllable, or null for phoneme text; the phoneme text, or null for a syllable.
        const MandarinPinyinNormalizer::Syllable* asSyllable() const {
            return std::get_if<MandarinPinyinNormalizer::Syllable>(&value_);
        }
        const std::string* asBopomofo() const { return std::get_if<std::string>(&value_); }

        friend bool operator==(const Token&, const Token&) = default;

    private:
        explicit Token(std::variant<MandarinPinyinNormalizer::Syllable, std::string> value)
            : value_(std::move(value)) {}
        std::variant<MandarinPinyinNormalizer::Syllable, std::string> value_;
    };
    using Tokens = std::vector<Token>;

    struct Match {
        std::int64_t length;  // characters matched
        const Tokens* tokens; // the entry's tokens, owned by the lexicon
    };

    // The empty lexicon.
    MandarinCustomLexicon() = default;
    // Words and their tokens; of canonically equivalent words, the first stays. Cannot fail.
    explicit MandarinCustomLexicon(const std::vector<std::pair<std::string, Tokens>>& entries);
    // Words and their token texts ("zi4", "@ㄓ中1"), checked in order. Throws
    // KokoroAneError::inputProcessingFailed naming the first bad word and token; nothing is built then.
    static MandarinCustomLexicon
    fromTokenTexts(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries);

    static const MandarinCustomLexicon& empty();

    const CanonicalTextMap<Tokens>& entries() const { return entries_; }
    std::int64_t maxKeyCharCount() const { return maxKeyCharCount_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }

    // The longest entry that the characters from `start` on begin with.
    std::optional<Match> longestMatch(const std::vector<std::string_view>& characters,
                                      std::size_t start) const;

    // Both lexicons' entries; the other's tokens win for a word in both.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    // The text of a lexicon file: one entry per line, the word then its tokens, separated by white space;
    // blank lines and lines beginning with "#" are skipped. Only a lone line feed ends a line.
    static MandarinCustomLexicon parse(std::string_view text);
    // Reads and parses a file; read errors pass through unchanged.
    static MandarinCustomLexicon load(const std::filesystem::path& file);

    friend bool operator==(const MandarinCustomLexicon& a, const MandarinCustomLexicon& b) {
        return a.maxKeyCharCount_ == b.maxKeyCharCount_ && a.entries_ == b.entries_;
    }

private:
    CanonicalTextMap<Tokens> entries_;
    std::int64_t maxKeyCharCount_ = 0;
};

} // namespace corvenna
