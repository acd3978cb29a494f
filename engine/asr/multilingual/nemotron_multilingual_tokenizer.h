#pragma once

#include "engine/foundation/tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace corvenna {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// The multilingual recogniser's vocabulary: language-tag tokens (pieces "<code>") never reach the text, and
// the first one with a piece names the detected language. Immutable once made; safe from any thread.
class NemotronMultilingualTokenizer {
public:
    // Throws what Tokenizer throws for an unreadable vocabulary file.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                  std::set<std::int64_t> langTagTokenIds);

    // The text of the ids without the tags (pieces joined, "▁" made a space, ends trimmed, runs of spaces
    // made one) and the language of the first tag that has a piece.
    NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;
    // The piece as the vocabulary holds it, marker included.
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.rawToken(id); }
    // The id of the tag "<code>", the code taken exactly as given.
    std::optional<std::int64_t> langTagTokenId(std::string_view language) const;
    const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    // "<xx>" gives "xx" (and "<>" the empty text); any other piece comes back unchanged.
    static std::string stripAngleBrackets(std::string_view piece);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

} // namespace corvenna
