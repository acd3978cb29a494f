#pragma once

#include "platform/mapped_file.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The Japanese dictionary in MeCab's compiled format, read in place from its mapped files: the system lexicon
// "sys.dic", the unknown-word templates "unk.dic" (one key per character category), the character categories
// "char.bin" and the connection costs "matrix.bin". Every file is checked when it is opened; lookups never
// fail and never read outside a file. Immutable; any thread may read it.
class JapaneseMecabDictionary {
public:
    // One dictionary entry found for a key.
    struct Entry {
        std::int64_t byteLength; // UTF-8 bytes of the key
        std::uint16_t leftID;
        std::uint16_t rightID;
        std::int16_t cost;
        std::uint32_t featureOffset;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The first three fields of an entry's feature text; "*" reads as empty.
    struct Feature {
        std::string tag;
        std::string pron; // pronunciation
        std::string kana; // reading

        friend bool operator==(const Feature&, const Feature&) = default;
    };

    // A character's category record.
    struct CharInfo {
        std::uint32_t bits = 0;

        std::uint32_t categoryMask() const { return bits & 0x3FFFF; }
        std::uint32_t defaultCategory() const { return (bits >> 18) & 0xFF; }
        std::uint32_t length() const { return (bits >> 26) & 0xF; }
        bool group() const { return (bits >> 30) & 1; }
        bool invoke() const { return (bits >> 31) & 1; }
    };

    // One compiled lexicon: a 72-byte header, a double-array trie, token records and feature strings.
    class Lexicon {
    public:
        struct PrefixMatch {
            std::uint32_t value; // first token << 8 | token count
            std::int64_t length; // bytes
        };

        // Maps and checks the file; throws KokoroAneError::modelNotLoaded for a damaged one and the
        // platform's error when it cannot be read.
        explicit Lexicon(const std::filesystem::path& file);

        // Every key equal to the bytes from `from` on for its length, shortest first.
        std::vector<PrefixMatch> commonPrefixSearch(std::string_view bytes, std::size_t from) const;
        // The entries of every such key, shortest key first, each key's tokens in file order; appended to
        // `out`.
        void appendEntries(std::string_view bytes, std::size_t from, std::vector<Entry>& out) const;
        std::vector<Entry> entries(std::string_view bytes, std::size_t from) const;
        std::vector<Entry> entriesForExactKey(std::string_view key) const;
        Feature feature(std::uint32_t offset) const;

        std::int64_t dartsUnits() const { return dartsUnits_; }
        std::int64_t tokenCount() const { return tokenCount_; }
        std::int64_t featuresLength() const { return featuresLength_; }
        std::uint32_t leftSize() const { return leftSize_; }
        std::uint32_t rightSize() const { return rightSize_; }

    private:
        struct Unit {
            std::int32_t base;
            std::uint32_t check;
        };
        Unit unit(std::int64_t index) const;
        template <class Visit> void walkPrefixes(std::string_view bytes, std::size_t from, Visit visit) const;

        platform::MappedFile file_;
        const std::byte* data_ = nullptr;
        std::int64_t dartsUnits_ = 0;
        std::int64_t tokensOffset_ = 0;
        std::int64_t tokenCount_ = 0;
        std::int64_t featuresOffset_ = 0;
        std::int64_t featuresLength_ = 0;
        std::uint32_t leftSize_ = 0;
        std::uint32_t rightSize_ = 0;
    };

    // Opens "sys.dic", "unk.dic", "char.bin" and "matrix.bin" of the folder, in that order; the first failure
    // ends construction. Damaged files fail with KokoroAneError::modelNotLoaded naming the problem.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    const Lexicon& system() const { return *system_; }
    const Lexicon& unknown() const { return *unknown_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }
    std::uint32_t leftSize() const { return leftSize_; }
    std::uint32_t rightSize() const { return rightSize_; }

    // The record of a scalar; U+FFFF and beyond take U+0000's.
    CharInfo charInfo(char32_t scalar) const;
    // The cost of an earlier word's right context followed by a later word's left context; 0 when either lies
    // outside the matrix.
    std::int32_t connectionCost(std::uint32_t right, std::uint32_t left) const;

    // The checks of the four files, each throwing KokoroAneError::modelNotLoaded with its message.
    static void validateLexicon(std::span<const std::byte> bytes, std::string_view name);
    static void validateCharCategories(std::span<const std::byte> bytes);
    static void validateConnectionMatrix(std::span<const std::byte> bytes);
    // Reads the file and checks it by its name; any other file ("ja_words.txt") only has to be non-empty.
    static void validateAsset(std::string_view name, const std::filesystem::path& file);

private:
    std::unique_ptr<Lexicon> system_;
    std::unique_ptr<Lexicon> unknown_;
    platform::MappedFile charFile_;
    platform::MappedFile matrixFile_;
    std::vector<std::string> categoryNames_;
    std::int64_t charMapOffset_ = 0;
    std::uint32_t leftSize_ = 0;
    std::uint32_t rightSize_ = 0;
};

} // namespace corvenna
