#pragma once

#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvenna {

// Resolves the words of one text for KokoroAneEnglishPhonemizer, one word at a time, through the custom
// lexicon, letter-name spellings, the lexicon tables, the possessive and compound rules and the fallback.
//
// The possessive rule peels one trailing "'s" per level in a loop (a word of 50,000 "'s" must not recurse
// 50,000 deep), and probes that no table could answer for their length are skipped without building their
// keys, so a long word costs little per level. Resolutions without the fallback that gave nothing are
// remembered for the rest of the word.
class EnglishWordResolver {
public:
    EnglishWordResolver(const KokoroAneEnglishPhonemizer::Tables& tables, const AppLogger& logger,
                        const KokoroAneEnglishPhonemizer::Fallback& fallback);

    // word: the characters of one word token, in order, as views into one text.
    std::optional<std::string> resolve(std::span<const std::string_view> characters);

private:
    enum class Form { written, lowered, key };
    struct Forms; // the spellings of one word, built as a probe needs them

    std::optional<std::string> resolveWord(std::string_view word, bool allowFallback);
    std::optional<std::string> resolveBeforePossessive(std::string_view word, bool allowFallback);
    std::optional<std::string> callFallback(std::string_view word);
    std::optional<std::string> lookupMisakiWord(Forms& forms);
    std::optional<std::string> spellAsLetterNames(std::string_view word);
    std::optional<std::string> resolveWholeCompoundPossessive(std::string_view word);
    std::optional<std::string> resolveHyphenatedCompound(std::string_view word, bool allowFallback);

    template <class Table>
    const typename Table::mapped_type* probe(const Table& table, Forms& forms, Form form);
    std::size_t length(Forms& forms, Form form);
    const std::string& spelling(Forms& forms, Form form);
    std::optional<std::string_view> possessiveBase(std::string_view word) const;
    bool containsHyphen(std::string_view word) const;
    std::vector<std::string_view> hyphenPieces(std::string_view word) const;
    std::uint64_t id(std::string_view word) const;
    void prepareFacts();

    const KokoroAneEnglishPhonemizer::Tables& tables_;
    const AppLogger& logger_;
    const KokoroAneEnglishPhonemizer::Fallback& fallback_;

    // The word being resolved and, for its sub-words, where its characters start.
    std::string_view whole_;
    std::vector<std::uint8_t> startsCharacter_;
    // For long words only: prefix sums, by byte offset, of the bytes of the lower-cased spelling and of the
    // key, and the offsets of the hyphens.
    bool longWord_ = false;
    std::vector<std::uint32_t> loweredBytes_;
    std::vector<std::uint32_t> keyBytes_;
    std::vector<std::uint32_t> hyphens_;
    std::unordered_set<std::uint64_t> knownAbsent_;
};

} // namespace corvenna
