#pragma once

#include "engine/foundation/corvenna_error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvenna {

// The reader of a SentencePiece model file: a minimal protocol-buffer decoder that keeps the vocabulary (the
// piece texts and scores, in file order) and skips every other field.
struct SentencePieceProto {
    struct Piece {
        std::string piece; // UTF-8; "▁" (U+2581) marks a word boundary
        float score = 0;
        friend bool operator==(const Piece&, const Piece&) = default;
    };

    class ParseError : public Error {
    public:
        enum class Kind { invalidData, unexpectedEnd, invalidUtf8 };
        explicit ParseError(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // The pieces of a model file; none for empty data. Throws ParseError.
    static std::vector<Piece> parse(std::span<const std::byte> data);
    static std::vector<Piece> parse(std::string_view data);

    // A base-128 varint at offset (advanced past it), within the message ending at count.
    static std::uint64_t readVarint(std::span<const std::uint8_t> bytes, std::size_t count,
                                    std::size_t& offset);
};

} // namespace corvenna
