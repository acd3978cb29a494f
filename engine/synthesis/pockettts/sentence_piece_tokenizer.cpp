#include "engine/synthesis/pockettts/sentence_piece_tokenizer.h"

#include "platform/unicode.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace corvenna {

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : SentencePieceTokenizer(SentencePieceProto::parse(modelData)) {}

SentencePieceTokenizer::SentencePieceTokenizer(std::vector<SentencePieceProto::Piece> pieces)
    : pieces_(std::move(pieces)) {
    float lowest = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        auto scalars = platform::unicode::scalars(pieces_[i].piece);
        maxPieceLength_ = std::max(maxPieceLength_, scalars.size());
        lowest = std::min(lowest, pieces_[i].score);
        pieceToId_[std::move(scalars)] = static_cast<int>(i);
    }
    unknownScore_ = lowest - 10;
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        const auto found = pieceToId_.find(platform::unicode::scalars(name));
        if (found != pieceToId_.end())
            byteToId_[b] = found->second;
    }
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty())
        return {};
    std::u32string marked = U"\u2581";
    for (char32_t scalar : platform::unicode::scalars(text))
        marked.push_back(scalar == U' ' ? U'\u2581' : scalar);
    return viterbiDecode(marked);
}

std::vector<int> SentencePieceTokenizer::viterbiDecode(std::u32string_view text) const {
    const std::size_t n = text.size();
    if (n == 0)
        return {};
    struct Back {
        int id = 0;
        std::size_t previous = 0;
    };
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<Back> back(n + 1);
    best[0] = 0;
    std::u32string candidate;
    for (std::size_t j = 0; j < n; ++j) {
        bool singleIsPiece = false;
        for (std::size_t len = 1; len <= std::min(n - j, maxPieceLength_); ++len) {
            candidate.assign(text.substr(j, len));
            const auto found = pieceToId_.find(candidate);
            if (found == pieceToId_.end())
                continue;
            singleIsPiece = singleIsPiece || len == 1;
            const float score = best[j] + pieces_[static_cast<std::size_t>(found->second)].score;
            if (score > best[j + len]) {
                best[j + len] = score;
                back[j + len] = {found->second, j};
            }
        }
        if (!singleIsPiece && best[j] + unknownScore_ > best[j + 1]) {
            best[j + 1] = best[j] + unknownScore_;
            back[j + 1] = {-1, j};
        }
    }
    std::vector<int> reversed;
    for (std::size_t position = n; position > 0;) {
        const Back step = back[position];
        if (step.id == -1)
            appendByteFallbackIds(text[step.previous], reversed);
        else
            reversed.push_back(step.id);
        position = step.previous;
    }
    return {reversed.rbegin(), reversed.rend()};
}

// Appends the scalar's byte ids in reverse UTF-8 order (the caller reverses the whole list), or nothing when
// one of its bytes has no piece.
void SentencePieceTokenizer::appendByteFallbackIds(char32_t scalar, std::vector<int>& reversed) const {
    std::string utf8;
    platform::unicode::appendScalar(utf8, scalar);
    std::vector<int> ids;
    for (unsigned char byte : utf8) {
        const auto found = byteToId_.find(byte);
        if (found == byteToId_.end())
            return;
        ids.push_back(found->second);
    }
    reversed.insert(reversed.end(), ids.rbegin(), ids.rend());
}

} // namespace corvenna
