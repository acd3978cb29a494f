#include "engine/synthesis/pockettts/sentence_piece_proto.h"

#include "engine/foundation/little_endian.h"
#include "platform/unicode.h"

#include <bit>

namespace corvenna {
namespace {

using Kind = SentencePieceProto::ParseError::Kind;

std::string describe(Kind kind) {
    switch (kind) {
    case Kind::invalidData:
        return "The tokenizer model is not a valid SentencePiece model";
    case Kind::unexpectedEnd:
        return "The tokenizer model ends in the middle of a field";
    case Kind::invalidUtf8:
        return "The tokenizer model holds a piece that is not valid UTF-8";
    }
    return {};
}

[[noreturn]] void fail(Kind kind) {
    throw SentencePieceProto::ParseError(kind);
}

// Moves offset past `length` bytes of the message ending at end.
void advance(std::size_t& offset, std::uint64_t length, std::size_t end) {
    if (length > end - offset)
        fail(Kind::unexpectedEnd);
    offset += static_cast<std::size_t>(length);
}

// Skips one field of the wire type; wire types 3, 4, 6 and 7 are refused.
void skipField(std::span<const std::uint8_t> bytes, std::size_t end, std::size_t& offset, unsigned wireType) {
    switch (wireType) {
    case 0:
        SentencePieceProto::readVarint(bytes, end, offset);
        return;
    case 1:
        advance(offset, 8, end);
        return;
    case 2:
        advance(offset, SentencePieceProto::readVarint(bytes, end, offset), end);
        return;
    case 5:
        advance(offset, 4, end);
        return;
    default:
        fail(Kind::invalidData);
    }
}

SentencePieceProto::Piece parsePiece(std::span<const std::uint8_t> bytes, std::size_t start,
                                     std::size_t end) {
    SentencePieceProto::Piece piece;
    std::size_t offset = start;
    while (offset < end) {
        const std::uint64_t key = SentencePieceProto::readVarint(bytes, end, offset);
        const auto field = key >> 3;
        const auto wireType = static_cast<unsigned>(key & 7);
        if (field == 1 && wireType == 2) {
            const std::uint64_t length = SentencePieceProto::readVarint(bytes, end, offset);
            const std::size_t begin = offset;
            advance(offset, length, end);
            std::string text(reinterpret_cast<const char*>(bytes.data() + begin), offset - begin);
            if (!platform::unicode::isValidUtf8(text))
                fail(Kind::invalidUtf8);
            piece.piece = std::move(text);
        } else if (field == 2 && wireType == 5) {
            const std::size_t begin = offset;
            advance(offset, 4, end);
            piece.score = std::bit_cast<float>(little_endian::read32(bytes.data() + begin));
        } else {
            skipField(bytes, end, offset, wireType);
        }
    }
    return piece;
}

} // namespace

SentencePieceProto::ParseError::ParseError(Kind kind) : Error(describe(kind)), kind_(kind) {}

std::uint64_t SentencePieceProto::readVarint(std::span<const std::uint8_t> bytes, std::size_t count,
                                             std::size_t& offset) {
    if (offset >= count)
        fail(Kind::unexpectedEnd);
    std::uint64_t value = 0;
    for (int k = 0; offset < count; ++k) {
        const std::uint8_t byte = bytes[offset++];
        if (k == 9) {
            if (byte & 0x80)
                fail(Kind::invalidData);
            return value | (static_cast<std::uint64_t>(byte & 1) << 63);
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * k);
        if (!(byte & 0x80))
            return value;
    }
    fail(Kind::unexpectedEnd);
}

std::vector<SentencePieceProto::Piece> SentencePieceProto::parse(std::span<const std::byte> data) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              data.size());
    std::vector<Piece> pieces;
    std::size_t offset = 0;
    const std::size_t end = bytes.size();
    while (offset < end) {
        const std::uint64_t key = readVarint(bytes, end, offset);
        const auto wireType = static_cast<unsigned>(key & 7);
        if ((key >> 3) == 1 && wireType == 2) {
            const std::uint64_t length = readVarint(bytes, end, offset);
            const std::size_t begin = offset;
            advance(offset, length, end);
            pieces.push_back(parsePiece(bytes, begin, offset));
        } else {
            skipField(bytes, end, offset, wireType);
        }
    }
    return pieces;
}

std::vector<SentencePieceProto::Piece> SentencePieceProto::parse(std::string_view data) {
    return parse(std::as_bytes(std::span(data.data(), data.size())));
}

} // namespace corvenna
