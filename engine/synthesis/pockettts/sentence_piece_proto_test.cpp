#include "engine/synthesis/pockettts/sentence_piece_proto.h"
#include "testing/protobuf_writer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::ProtobufWriter;
using Kind = SentencePieceProto::ParseError::Kind;
using Piece = SentencePieceProto::Piece;

std::string piece(std::string_view text, float score) {
    return ProtobufWriter().bytesField(1, text).floatField(2, score).bytes();
}

TEST(SentencePieceProto, ReadsPiecesAndSkipsOtherFields) {
    const std::string unknownInside =
        ProtobufWriter().varintField(9, 300).fixed64Field(8, 1).bytesField(7, "x").fixed32Field(6, 2).bytes();
    const std::string model = ProtobufWriter()
                                  .varintField(2, 5)
                                  .bytesField(1, piece("▁a", -1.5f))
                                  .fixed64Field(4, 7)
                                  .bytesField(1, piece("b", 2) + unknownInside)
                                  .bytesField(1, ProtobufWriter().bytesField(1, "no score").bytes())
                                  .bytesField(1, ProtobufWriter().floatField(2, -3).bytes())
                                  .bytesField(1, piece("first", 1) + piece("last", 4))
                                  .bytesField(3, "trainer spec")
                                  .bytes();
    EXPECT_EQ(SentencePieceProto::parse(model),
              (std::vector<Piece>{{"▁a", -1.5f}, {"b", 2}, {"no score", 0}, {"", -3}, {"last", 4}}));
    EXPECT_TRUE(SentencePieceProto::parse(std::string_view()).empty());
}

TEST(SentencePieceProto, RefusesMalformedFiles) {
    const std::string good = ProtobufWriter().bytesField(1, piece("ab", 1)).bytes();
    struct Case {
        std::string name;
        std::string bytes;
        Kind kind;
    } cases[] = {
        {"group at model level", ProtobufWriter().key(5, 3).bytes(), Kind::invalidData},
        {"end group in a piece", ProtobufWriter().bytesField(1, ProtobufWriter().key(4, 4).bytes()).bytes(),
         Kind::invalidData},
        {"wire type 6", ProtobufWriter().key(1, 6).bytes(), Kind::invalidData},
        {"cut inside a piece", good.substr(0, good.size() - 2), Kind::unexpectedEnd},
        {"cut inside a varint", "\x08\x80", Kind::unexpectedEnd},
        {"cut fixed32", ProtobufWriter().key(4, 5).raw("ab").bytes(), Kind::unexpectedEnd},
        {"eleven-byte varint", std::string("\x08") + std::string(10, '\xFF') + "\x01", Kind::invalidData},
        {"piece text not UTF-8",
         ProtobufWriter().bytesField(1, ProtobufWriter().bytesField(1, "\xC3").bytes()).bytes(),
         Kind::invalidUtf8},
        {"length past the end", ProtobufWriter().key(1, 2).varint(1ull << 62).bytes(), Kind::unexpectedEnd},
    };
    for (const auto& c : cases) {
        try {
            SentencePieceProto::parse(c.bytes);
            ADD_FAILURE() << c.name;
        } catch (const SentencePieceProto::ParseError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_FALSE(std::string(error.what()).empty());
        }
    }
}

TEST(SentencePieceProto, TenthVarintByteGivesTheTopBit) {
    const std::string bytes = std::string(9, '\xFF') + "\x01";
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    std::size_t offset = 0;
    EXPECT_EQ(SentencePieceProto::readVarint(view, view.size(), offset), ~0ull);
    EXPECT_EQ(offset, 10u);
}

} // namespace
} // namespace corvenna
