#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/synthesis/frontend/cjk/pinyin_readings.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// The pinyin tables of the Mandarin front end, read from "pinyin_phrases.bin" (a phrase and one reading per
// character) and "pinyin_single.bin" (a code point and its readings, the default first). Both files are
// headerless runs of length-prefixed records; the tables index them in place and decode readings on lookup.
// Copies share their storage; a table is immutable and may be read from any thread.
class MandarinPinyinDict {
public:
    class LoadError : public Error {
    public:
        // "Mandarin G2P dict <part> is truncated"; the part names where the file broke ("singles pinyin utf8"
        // and the like).
        static LoadError truncated(std::string part);
        const std::string& part() const { return part_; }

    private:
        LoadError(std::string part);
        std::string part_;
    };

    // The bytes of one table file and whatever keeps them alive (a file mapping, a string).
    struct TableBytes {
        std::shared_ptr<const void> owner;
        std::string_view bytes;

        static TableBytes copyOf(std::string bytes);
        static TableBytes mapped(const std::filesystem::path& file); // throws the platform's read error
    };

    // Code point → readings. A later record of a code point replaces an earlier one.
    class SingleTable {
    public:
        std::optional<PinyinReadings> find(std::uint32_t codePoint) const;
        std::size_t size() const { return index_.size(); }

    private:
        friend class MandarinPinyinDict;
        std::shared_ptr<const void> owner_;
        std::unordered_map<std::uint32_t, const char*> index_;
    };

    // Phrase text → readings; phrases compare under canonical equivalence. A later record of a phrase
    // replaces an earlier one. The index is open addressing over the records' offsets in the file.
    class PhraseTable {
    public:
        std::optional<PinyinReadings> find(std::string_view phrase) const;
        std::size_t size() const { return count_; }
        // Calls visit with each phrase (in its composed form) and its readings, in no particular order.
        template <class Visit> void forEach(Visit visit) const {
            for (const std::uint64_t slot : slots_) {
                if (slot != emptySlot)
                    visit(keyOf(slot), readingsOf(slot));
            }
        }

    private:
        friend class MandarinPinyinDict;
        static constexpr std::uint64_t emptySlot = 0;
        static constexpr std::uint64_t aliasBit = 1ull << 63;
        // A phrase the file stores in another normalisation form, under its composed form.
        struct Alias {
            std::string key;
            std::size_t readingsOffset;
        };

        std::string_view keyOf(std::uint64_t slot) const;
        PinyinReadings readingsOf(std::uint64_t slot) const;
        void insert(std::string_view composedKey, std::uint64_t slot);

        std::shared_ptr<const void> owner_;
        std::string_view bytes_;
        std::vector<std::uint64_t> slots_; // a power of two long; a record's offset + 1, or an alias's index
        std::size_t count_ = 0;
        std::vector<Alias> aliases_;
    };

    static SingleTable parseSingles(TableBytes file);
    static PhraseTable parsePhrases(TableBytes file);
    // The two files in their format, the inverse of the parsers. Each reading holds at most 255 bytes and
    // each list at most 255 readings, as the format allows; a longer one is a programming error
    // (std::length_error).
    static std::string encodeSingles(const std::map<std::uint32_t, std::vector<std::string>>& singles);
    static std::string encodePhrases(const std::map<std::string, std::vector<std::string>>& phrases);

    MandarinPinyinDict(PhraseTable phrases, SingleTable singles);
    // From readings in memory (written into the files' format and read back; see encodeSingles).
    MandarinPinyinDict(const std::map<std::string, std::vector<std::string>>& phrases,
                       const std::map<std::uint32_t, std::vector<std::string>>& singles);

    // Maps and parses the single-character file, then the phrase file. Read errors pass through unchanged;
    // a file that breaks its format fails with LoadError.
    static MandarinPinyinDict load(const std::filesystem::path& singlesFile,
                                   const std::filesystem::path& phrasesFile);

    const PhraseTable& phrases() const { return tables_->phrases; }
    const SingleTable& singles() const { return tables_->singles; }
    // The most characters of any phrase; at least 1.
    std::int64_t maxPhraseCharCount() const { return tables_->maxPhraseCharCount; }

private:
    struct Tables {
        PhraseTable phrases;
        SingleTable singles;
        std::int64_t maxPhraseCharCount = 1;
    };
    std::shared_ptr<const Tables> tables_;
};

} // namespace corvenna
