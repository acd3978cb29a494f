#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// Maps phoneme strings to the token ids of the LuxTTS text encoder: every Unicode scalar is one token.
// The vocabulary is the repository's "tokens.txt": UTF-8, one "token<TAB>id" per line (LF), empty lines
// skipped; the token is everything before the first tab (any string, even a space or nothing), the id a
// decimal integer with an optional sign and nothing else. A regular value: copy and share it freely.
class LuxTtsTokenizer {
public:
    // Throws LuxTtsError tokenizerFailed: "cannot read <path>: <reason>", "malformed tokens.txt line:
    // <line>", "duplicate token: <token>" or "tokens.txt has no pad token '_'".
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);

    // The ids of the known scalars of `phonemes`, in order; unknown scalars are dropped and logged once each
    // ("Skipped OOV phoneme tokens: " and the symbols in ascending order). Invalid UTF-8 bytes count as
    // unknown symbols (U+FFFD).
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // The ids of the known tokens in order; unknown ones are skipped silently.
    std::vector<std::int64_t> tokenIds(std::span<const std::string> tokens) const;

    const std::unordered_map<std::string, std::int64_t>& tokenToId() const { return tokenToId_; }
    std::int64_t padId() const { return padId_; }
    std::size_t vocabSize() const { return tokenToId_.size(); }

private:
    std::unordered_map<std::string, std::int64_t> tokenToId_;
    std::int64_t padId_ = 0;
};

} // namespace corvenna
