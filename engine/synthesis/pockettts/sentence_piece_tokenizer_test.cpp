#include "engine/synthesis/pockettts/sentence_piece_tokenizer.h"
#include "platform/unicode.h"
#include "testing/protobuf_writer.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace corvenna {
namespace {

using Pieces = std::vector<std::pair<std::string, float>>;

SentencePieceTokenizer tokenizer(const Pieces& pieces) {
    return SentencePieceTokenizer(testing_support::sentencePieceModel(pieces));
}

TEST(SentencePieceTokenizer, PrefersTheBestScoringSegmentation) {
    const auto t = tokenizer({{"▁hello", -1}, {"▁", -2}, {"h", -3}, {"e", -3}, {"l", -3}, {"o", -3}});
    EXPECT_EQ(t.encode("hello"), std::vector<int>{0});
    EXPECT_TRUE(t.encode("").empty());
    EXPECT_EQ(t.encode("hell"), (std::vector<int>{1, 2, 3, 4, 4}));
}

TEST(SentencePieceTokenizer, ASpaceBecomesTwoWordMarks) {
    const auto t = tokenizer({{"▁", -1}, {"▁▁", -1.5f}});
    EXPECT_EQ(t.encode(" "), std::vector<int>{1});
}

TEST(SentencePieceTokenizer, FallsBackToBytePiecesInPlace) {
    const auto t = tokenizer({{"▁", -1}, {"a", -1}, {"<0xC3>", -1}, {"<0xA9>", -1}, {"<0xE2>", -1}});
    EXPECT_EQ(t.encode("aéa"), (std::vector<int>{0, 1, 2, 3, 1}));
    // "€" is E2 82 AC: one byte piece missing drops the scalar, nothing around it.
    EXPECT_EQ(t.encode("a€a"), (std::vector<int>{0, 1, 1}));
}

TEST(SentencePieceTokenizer, EqualScoresChooseTheLongerLastPiece) {
    const auto t = tokenizer({{"▁a", -2}, {"b", -2}, {"▁", -2}, {"ab", -2}, {"a", -9}});
    EXPECT_EQ(t.encode("ab"), (std::vector<int>{2, 3}));
}

TEST(SentencePieceTokenizer, LaterDuplicateWinsAndScoresSetTheFallback) {
    const auto t = tokenizer({{"x", 1}, {"▁", 2}, {"x", 3}});
    EXPECT_EQ(t.encode("x"), (std::vector<int>{1, 2}));
    EXPECT_EQ(t.unknownScore(), -10.0f);
    EXPECT_EQ(tokenizer({{"a", -4}}).unknownScore(), -14.0f);
    EXPECT_EQ(tokenizer({}).maxPieceLength(), 0u);
    EXPECT_TRUE(tokenizer({}).encode("abc").empty());
}

// Every segmentation of short texts over seeded vocabularies (scores from a small set, so ties happen): the
// encoder's result is the best one, ties going to the longest last piece, then the same rule on the rest.
struct Segmentation {
    float score = 0;
    std::vector<std::pair<std::size_t, int>> steps; // start of each step and its id (-1 for a byte fallback)
};

bool better(const Segmentation& a, const Segmentation& b) {
    if (a.score != b.score)
        return a.score > b.score;
    for (std::size_t i = 1; i <= std::min(a.steps.size(), b.steps.size()); ++i) {
        const auto startA = a.steps[a.steps.size() - i].first, startB = b.steps[b.steps.size() - i].first;
        if (startA != startB)
            return startA < startB;
    }
    return false;
}

void enumerate(const std::u32string& text, const Pieces& pieces, float unknown, std::size_t at,
               Segmentation& current, std::optional<Segmentation>& best) {
    if (at == text.size()) {
        if (!best || better(current, *best))
            best = current;
        return;
    }
    bool singleIsPiece = false;
    for (std::size_t len = 1; at + len <= text.size(); ++len) {
        const std::string candidate = platform::unicode::fromScalars(text.substr(at, len));
        int id = -1;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i].first == candidate)
                id = static_cast<int>(i);
        if (id < 0)
            continue;
        singleIsPiece = singleIsPiece || len == 1;
        auto saved = current;
        current.score = current.score + pieces[static_cast<std::size_t>(id)].second;
        current.steps.emplace_back(at, id);
        enumerate(text, pieces, unknown, at + len, current, best);
        current = saved;
    }
    if (!singleIsPiece) {
        auto saved = current;
        current.score = current.score + unknown;
        current.steps.emplace_back(at, -1);
        enumerate(text, pieces, unknown, at + 1, current, best);
        current = saved;
    }
}

TEST(SentencePieceTokenizer, MatchesEverySegmentationOfShortTexts) {
    std::mt19937 random(20240611);
    const std::vector<std::string> alphabet = {"▁", "a", "b", "c"};
    for (int vocabulary = 0; vocabulary < 40; ++vocabulary) {
        Pieces pieces;
        const int count = 3 + static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i) {
            std::string text;
            for (std::size_t len = 1 + random() % 3; len > 0; --len)
                text += alphabet[random() % alphabet.size()];
            pieces.emplace_back(text, -static_cast<float>(1 + random() % 3));
        }
        if (random() % 2)
            pieces.emplace_back("<0x63>", -1.0f); // "c" as a byte piece
        const auto t = tokenizer(pieces);
        float lowest = 0;
        for (const auto& piece : pieces)
            lowest = std::min(lowest, piece.second);
        for (int sample = 0; sample < 25; ++sample) {
            std::string text;
            for (std::size_t len = 1 + random() % 7; len > 0; --len)
                text += "abc "[random() % 4];
            std::u32string marked = U"\u2581";
            for (char c : text)
                marked.push_back(c == ' ' ? U'\u2581' : static_cast<char32_t>(c));
            Segmentation current;
            std::optional<Segmentation> best;
            enumerate(marked, pieces, lowest - 10, 0, current, best);
            std::vector<int> expected;
            for (const auto& [start, id] : best->steps) {
                if (id >= 0) {
                    expected.push_back(id);
                } else if (marked[start] == U'c' && pieces.back().first == "<0x63>") {
                    expected.push_back(static_cast<int>(pieces.size() - 1));
                }
            }
            EXPECT_EQ(t.encode(text), expected) << "vocabulary " << vocabulary << " text '" << text << "'";
        }
    }
}

} // namespace
} // namespace corvenna
