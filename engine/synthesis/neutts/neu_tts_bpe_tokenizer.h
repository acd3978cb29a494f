#pragma once

#include "engine/foundation/byte_level_bpe.h"
#include "engine/foundation/corvenna_error.h"
#include "platform/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// The byte-level BPE tokenizer of the NeuTTS language model, read from the repository's "tokenizer.json"
// (sections "model", "added_tokens" and "pre_tokenizer"). Immutable once made; safe to share between
// syntheses.
class NeuTtsBpeTokenizer {
public:
    class TokenizerError : public Error {
    public:
        // "Malformed tokenizer.json: <detail>"
        static TokenizerError malformedTokenizerJson(const std::string& detail);
        const std::string& detail() const noexcept { return detail_; }

    private:
        explicit TokenizerError(std::string detail);
        std::string detail_;
    };

    // Splits letters from a leading non-letter, digits one by one, contractions case-insensitively.
    static constexpr std::string_view defaultSplitPattern =
        "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
        "\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

    // Throws platform::SystemError when the file cannot be read, platform::JsonDecodeError when it is not
    // JSON, TokenizerError when a required section is missing, and corvenna::Error when the split pattern
    // does not compile. Malformed entries inside the sections are skipped, among them ids that are not whole
    // numbers from 0 to 2^31 - 1 (the models read ids as 32-bit integers).
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJson);

    // Split, byte symbols, merges, vocabulary ids; symbols without an id are left out. Added tokens are never
    // recognised inside text.
    std::vector<std::int64_t> encode(std::string_view text) const { return bpe_.encode(text); }

    const BpeVocabulary& vocab() const { return bpe_.vocabulary(); }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }
    const BpeMergeRanks& mergeRank() const { return bpe_.mergeRanks(); }
    const std::string& splitPattern() const { return splitPattern_; }

    // The "Regex" of the first "Split" entry: the "pre_tokenizer" object itself, else the first of its
    // "pretokenizers" that is one. None when there is no such entry.
    static std::optional<std::string> extractSplitPattern(const platform::Json& root);

private:
    struct Parts;
    explicit NeuTtsBpeTokenizer(Parts parts);

    std::unordered_map<std::string, std::int64_t> addedTokens_;
    std::string splitPattern_;
    ByteLevelBpe bpe_;
};

} // namespace corvenna
