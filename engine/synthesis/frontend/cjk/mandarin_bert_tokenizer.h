#pragma once

#include "engine/foundation/corvenna_error.h"
#include "engine/synthesis/frontend/canonical_text_map.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// The character tokenizer of the g2pW model: one token per character, looked up in "vocab.txt" (one token
// per line, its id the line's number), between "[CLS]" and "[SEP]" and padded with "[PAD]" to a fixed length.
// Immutable.
class MandarinBertTokenizer {
public:
    class LoadError : public Error {
    public:
        // "BERT vocab is missing required special token '<token>'".
        static LoadError missingSpecialToken(const std::string& token);
        // "BERT vocab at <path> is empty".
        static LoadError emptyVocab(const std::filesystem::path& file);

    private:
        using Error::Error;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;      // maxLength ids
        std::vector<std::int32_t> attentionMask; // 1 for [CLS], the characters and [SEP]; 0 for the padding
        std::vector<std::int32_t> tokenTypeIds;  // maxLength zeros
        std::vector<std::int64_t> tokenPositionForChar; // each encoded character's index in inputIds

        friend bool operator==(const Encoded&, const Encoded&) = default;
    };

    static constexpr std::int64_t defaultMaxLength = 512;

    // Tokens compare under canonical equivalence. Fails with missingSpecialToken for the first of "[CLS]",
    // "[SEP]", "[PAD]", "[UNK]" that is missing.
    explicit MandarinBertTokenizer(const std::unordered_map<std::string, std::int32_t>& vocab);
    // Reads the vocabulary file (a carriage return ending a line is dropped; a repeated token takes its last
    // line's id). Read and decoding errors pass through as the platform reports them.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabFile);

    // The first maxLength - 2 characters, each as its token or [UNK]; maxLength is at least 2.
    Encoded encode(const std::vector<std::string_view>& characters, std::int64_t maxLength) const;

    const CanonicalTextMap<std::int32_t>& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    CanonicalTextMap<std::int32_t> vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

} // namespace corvenna
