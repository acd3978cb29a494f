#pragma once

#include "engine/synthesis/pockettts/sentence_piece_proto.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvenna {

// A SentencePiece unigram encoder: a Viterbi segmentation of the text's Unicode scalars over the piece
// scores, with byte pieces ("<0xE2>") as the fallback for scalars the vocabulary lacks. It applies no
// normaliser rules and adds no markers; the caller normalises the text. Immutable once built.
class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError.
    explicit SentencePieceTokenizer(std::string_view modelData);
    explicit SentencePieceTokenizer(std::vector<SentencePieceProto::Piece> pieces);

    // Spaces become "▁" and one "▁" is put in front; the empty text gives no ids. A scalar without a piece
    // and without complete byte pieces contributes no id.
    std::vector<int> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
    std::size_t maxPieceLength() const { return maxPieceLength_; }
    float unknownScore() const { return unknownScore_; }

private:
    std::vector<int> viterbiDecode(std::u32string_view text) const;
    void appendByteFallbackIds(char32_t scalar, std::vector<int>& reversed) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    std::unordered_map<std::u32string, int> pieceToId_;
    std::size_t maxPieceLength_ = 0;
    std::unordered_map<int, int> byteToId_;
    float unknownScore_ = -10;
};

} // namespace corvenna
