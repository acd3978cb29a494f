#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The whole text front end of Supertonic-3: normalises a chunk, wraps it in language tags and maps each
// Unicode scalar to a token id through a table indexed by code point ("unicode_indexer.json").
class Supertonic3UnicodeProcessor {
public:
    static constexpr int rowLength = 128;

    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;        // one row of 128 per text
        std::vector<std::vector<std::vector<float>>> mask; // one [1][128] per text
    };

    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    // Throws Supertonic3Error: unsupportedLanguage for a code outside the list, emptyText when a text
    // normalises to nothing (the first failing pair ends the call), and inferenceFailed ("unicode_processor")
    // when the two lists differ in length. A scalar beyond the table gets -1; scalars past the 128th are
    // dropped.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    // NFKD, emoji and symbols dropped or replaced, white space collapsed, trimmed, a full stop added when no
    // sentence-final mark ends it, then "<lang>" + text + "</lang>". Never fails.
    static std::string preprocess(std::string_view text, std::string_view lang);
    // For each length, one row of maxLen: 1 at the first min(length, maxLen) positions.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths,
                                                             std::int64_t maxLen);

    const std::vector<std::int64_t>& indexer() const { return indexer_; }

private:
    std::vector<std::int64_t> indexer_;
};

} // namespace corvenna
