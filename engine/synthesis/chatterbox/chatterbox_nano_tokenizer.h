#pragma once

#include "engine/foundation/byte_level_bpe.h"
#include "engine/synthesis/chatterbox/chatterbox_added_tokens.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// The Nano engine's byte-level BPE tokenizer over "tokenizer/vocab.json", "tokenizer/merges.txt" and
// "tokenizer/added_tokens.json". Immutable after construction; safe to share.
class ChatterboxNanoTokenizer {
public:
    // Throws ChatterboxError::malformedAsset ("vocab.json: not an object", "vocab.json: non-integer id for
    // 'x'"); unreadable files, text that is not UTF-8 and JSON that does not parse fail with the system's or
    // the parser's error as it comes.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabFile, const std::filesystem::path& mergesFile,
                            const std::filesystem::path& addedTokensFile);

    // Throws unless every vocabulary and added-token id is a row of the text table.
    void validate(std::int64_t embeddingRows) const;

    // The ids of an already normalised text: added tokens wherever they stand, the rest split by the GPT-2
    // pattern, mapped to byte symbols and merged; merged symbols missing from the vocabulary are skipped.
    std::vector<std::int64_t> encode(std::string_view text) const;

    static std::string puncNorm(std::string_view text);

    // The GPT-2 pre-tokenisation pattern.
    static constexpr std::string_view splitPattern =
        "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

    const ByteLevelBpe& bpe() const { return bpe_; }

private:
    ByteLevelBpe bpe_;
    ChatterboxAddedTokens addedTokens_;
};

} // namespace corvenna
