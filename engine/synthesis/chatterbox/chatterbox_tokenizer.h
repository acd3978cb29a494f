#pragma once

#include "engine/foundation/byte_level_bpe.h"
#include "engine/synthesis/chatterbox/chatterbox_added_tokens.h"
#include "platform/unicode.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The multilingual engine's text tokenizer: the vocabulary, merges and added tokens of
// "tokenizer/grapheme_mtl_merged_expanded_v1.json", with fixed normalisation and pre-tokenisation of our own.
// Immutable after construction; safe to share.
class ChatterboxTokenizer {
public:
    // Reads the file's "model" → "vocab", "model" → "merges" and "added_tokens". Throws
    // ChatterboxError::malformedAsset; a file that cannot be read or is not JSON fails with the system's or
    // the parser's error as it comes.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJson);
    // The same over the file's text.
    static ChatterboxTokenizer fromJson(std::string_view text) {
        return ChatterboxTokenizer(FromText{}, text);
    }

    // Every id the tokenizer can give must index the text table: throws unless each is in 0 ..< rows.
    void validate(std::int64_t embeddingRows) const;

    // The ids of an already normalised text, after the language tag "[<code>]"; spaces become "[SPACE]".
    // Never fails; symbols missing from the vocabulary give the "[UNK]" id.
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

    static std::string puncNorm(std::string_view text);

    std::int64_t unkId() const { return unkId_; }

private:
    struct FromText {};
    ChatterboxTokenizer(FromText, std::string_view text);
    void bpe(std::string_view piece, std::vector<std::int64_t>& ids) const;

    std::map<std::string, std::int64_t, std::less<>> vocab_;
    BpeMergeRanks mergeRanks_;
    ChatterboxAddedTokens addedTokens_;
    std::int64_t unkId_ = 1;
    platform::unicode::Regex splitRegex_;
};

} // namespace corvenna
