#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvenna {

// Reader and encoder of a byte-pair-encoding "tokenizer.json" of the SentencePiece kind ("▁" starts a word).
// Immutable once loaded; encoding may run on any thread.
class BpeTokenizer {
public:
    class Error : public corvenna::Error {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        // "tokenizer.json not found at <path>"
        static Error fileNotFound(const std::filesystem::path& file);
        // "Invalid JSON: <detail>"
        static Error invalidJSON(const std::string& detail);
        // "Missing required field: <field>"
        static Error missingField(const std::string& field);
        // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
        static Error unsupportedTokenizerType(const std::string& type);
        Kind kind() const noexcept { return kind_; }

    private:
        Error(Kind kind, const std::string& message) : corvenna::Error(message), kind_(kind) {}
        Kind kind_;
    };

    // Reads <folder>/tokenizer.json. Throws Error, or the platform's read and JSON errors unchanged.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& folder);

    BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                 std::vector<std::pair<std::string, std::string>> merges,
                 std::unordered_map<std::string, std::int64_t> addedTokens);

    // Lower-cases and NFKC-normalises the text, writes every plain space as "▁" (and one more in front when
    // asked), applies the merges by priority and maps each piece to its id (added tokens first, then the
    // vocabulary, then "<unk>", else 0). No special tokens are ever added.
    std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens = false,
                                     bool prependWordBoundary = true) const;

    // The id a piece gets when no map holds it: "<unk>"'s, or 0.
    std::int64_t unknownId() const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }

private:
    std::int64_t idOf(const std::string& piece) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // Priority of each pair: the position of its first rule.
    std::map<std::pair<std::string, std::string>, std::size_t, std::less<>> rank_;
};

} // namespace corvenna
