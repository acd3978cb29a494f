#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// Writes protocol-buffer messages field by field, for tests that need model files in that wire format
// (SentencePiece models).
class ProtobufWriter {
public:
    ProtobufWriter& varint(std::uint64_t value) {
        do {
            std::uint8_t byte = value & 0x7F;
            value >>= 7;
            if (value)
                byte |= 0x80;
            bytes_.push_back(static_cast<char>(byte));
        } while (value);
        return *this;
    }
    ProtobufWriter& key(std::uint64_t field, unsigned wireType) { return varint((field << 3) | wireType); }
    ProtobufWriter& bytesField(std::uint64_t field, std::string_view content) {
        key(field, 2).varint(content.size());
        bytes_.append(content);
        return *this;
    }
    ProtobufWriter& fixed32Field(std::uint64_t field, std::uint32_t value) {
        key(field, 5);
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return *this;
    }
    ProtobufWriter& floatField(std::uint64_t field, float value) {
        return fixed32Field(field, std::bit_cast<std::uint32_t>(value));
    }
    ProtobufWriter& varintField(std::uint64_t field, std::uint64_t value) {
        return key(field, 0).varint(value);
    }
    ProtobufWriter& fixed64Field(std::uint64_t field, std::uint64_t value) {
        key(field, 1);
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return *this;
    }
    ProtobufWriter& raw(std::string_view bytes) {
        bytes_.append(bytes);
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// A SentencePiece model holding the pieces in order (each with its text, score and the normal type).
inline std::string sentencePieceModel(const std::vector<std::pair<std::string, float>>& pieces) {
    ProtobufWriter model;
    for (const auto& [text, score] : pieces) {
        ProtobufWriter piece;
        piece.bytesField(1, text).floatField(2, score).varintField(3, 1);
        model.bytesField(1, piece.bytes());
    }
    return model.bytes();
}

} // namespace testing_support
