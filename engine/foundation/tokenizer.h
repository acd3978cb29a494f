#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace corvenna {

// The pieces of the ids in order (ids without a piece skipped), every "▁" made a space, and tabs and spaces
// trimmed from both ends. Special pieces are copied like any other.
std::string decodeTokenPieces(const std::unordered_map<std::int64_t, std::string>& idToPiece,
                              std::span<const std::int64_t> ids);

// Turns recogniser token ids back into text with the recogniser's vocabulary file ("vocab.json": an object
// from decimal ids to pieces, "▁" marking the start of a word). Immutable once made; safe from any thread.
class Tokenizer {
public:
    // Throws platform::SystemError when the file cannot be read and platform::JsonDecodeError when it is not
    // a JSON object whose values are all texts. Keys that are not whole decimal numbers are left out.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the ids in order (ids without a piece skipped), every "▁" made a space, and tabs and
    // spaces trimmed from both ends.
    std::string decode(std::span<const std::int64_t> ids) const;
    std::string decode(std::span<const std::int32_t> ids) const;

    // The piece of one id as the file has it, marker included.
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

    const std::unordered_map<std::int64_t, std::string>& vocabulary() const { return idToToken_; }

private:
    std::map<std::string, std::string> vocab_;
    std::unordered_map<std::int64_t, std::string> idToToken_;
};

} // namespace corvenna
