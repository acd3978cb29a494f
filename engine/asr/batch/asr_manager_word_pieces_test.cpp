#include "engine/asr/batch/asr_manager.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Pieces = std::vector<std::string>;
const std::string M = "\u2581";

TEST(WordPieces, TrailingWordStart) {
    EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{M + "the", M + "cat", M + "sat"}), 2u);
    EXPECT_FALSE(AsrManager::trailingWordStartIndex(Pieces{M + "un", "believ", "able"}));
    EXPECT_FALSE(AsrManager::trailingWordStartIndex(Pieces{"a", "b"}));
    EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{M + "a", " b", "c"}), 1u);
}

TEST(WordPieces, PunctuationPieces) {
    struct Case {
        std::string piece;
        bool punctuation;
    };
    const Case cases[] = {{M + ",", true}, {"?!", true},         {M, false},   {"", false},     {"a5", false},
                          {" . ", true},   {M + M + ".", false}, {"+", false}, {"\u2019", true}};
    for (const auto& c : cases)
        EXPECT_EQ(AsrManager::isPunctuationPiece(c.piece), c.punctuation) << c.piece;
}

TEST(WordPieces, WordStartsAndExtents) {
    EXPECT_EQ(AsrManager::wordExtent(Pieces{M + "don", "'", "t", M + "go"}, 0), 3u);
    EXPECT_EQ(AsrManager::wordExtent(Pieces{M + "end", ".", M + "next"}, 0), 1u);
    EXPECT_EQ(AsrManager::wordExtent(Pieces{M + "rock", "-"}, 0), 1u);
    EXPECT_EQ(AsrManager::wordExtent(Pieces{M + "well", "-", "known", "s"}, 0), 4u);
    EXPECT_EQ(AsrManager::wordExtent(Pieces{M + "a", "", "b"}, 0), 3u);
    EXPECT_TRUE(AsrManager::startsWordPiece(Pieces{M + "'", "s"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece(Pieces{M + "'", M + "s"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece(Pieces{M + "."}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece(Pieces{M + "'"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece(Pieces{"cat"}, 0));
    EXPECT_TRUE(AsrManager::startsWordPiece(Pieces{" cat"}, 0));
}

TEST(WordPieces, CoresAndWords) {
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "Hello", ","}), "hello");
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "Rock", "\u2019", "n"}), "rock'n");
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "Don", "\u2019", "t"}), "don't");
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + ",", "."}), "");
    EXPECT_EQ(AsrManager::firstWordPieces(Pieces{"ing", M + "the", "re", M + "x"}),
              (Pieces{M + "the", "re"}));
    EXPECT_TRUE(AsrManager::firstWordPieces(Pieces{"ing", "s"}).empty());
    const Pieces pieces{"ed", M + "The", M + "cat", "s", M + ".", M + "sat"};
    const std::vector<std::int64_t> frames{1, 2, 4, 5, 6, 8};
    EXPECT_EQ(AsrManager::words(pieces, frames, 6),
              (std::vector<AsrManager::Word>{{"the", 2}, {"cats", 4}, {"sat", 8}}));
    EXPECT_EQ(AsrManager::words(pieces, frames, 3), (std::vector<AsrManager::Word>{{"the", 2}, {"cat", 4}}));
}

struct SeamCase {
    const char* name;
    Pieces previous;
    std::vector<std::int64_t> previousFrames;
    std::size_t trailingStart;
    Pieces current;
    std::vector<std::int64_t> currentFrames;
    Pieces suppressed;
    std::vector<std::int64_t> suppressedFrames;
    AsrManager::SeamReconciliation expected;
};

// Token ids stand for their pieces: every distinct piece its own id.
std::vector<std::int64_t> idsOf(const Pieces& pieces) {
    static std::map<std::string, std::int64_t> ids;
    std::vector<std::int64_t> result;
    for (const auto& piece : pieces)
        result.push_back(ids.emplace(piece, static_cast<std::int64_t>(ids.size())).first->second);
    return result;
}

TEST(WordPieces, FinalWindowSeam) {
    const SeamCase cases[] = {
        {"the trailing th becomes the",
         {M + "I", M + "like", M + "th"},
         {0, 4, 9},
         2,
         {M + "the", M + "cat"},
         {9, 16},
         {},
         {},
         {1, 0}},
        {"the trailing th heard again",
         {M + "I", M + "like", M + "th"},
         {0, 4, 9},
         2,
         {M + "th", M + "cat"},
         {15, 20},
         {},
         {},
         {0, 1}},
        {"decoded again before the emission point",
         {M + "I", M + "like", M + "th"},
         {0, 4, 9},
         2,
         {M + "th", M + "cat"},
         {15, 20},
         {M + "th"},
         {8},
         {0, 0}},
        {"a leading fragment is dropped",
         {M + "I", M + "like", M + "cats"},
         {0, 4, 9},
         2,
         {"s", M + "now"},
         {10, 30},
         {},
         {},
         {0, 1}},
        {"an earlier word repeated",
         {M + "we", M + "go", M + "home"},
         {0, 4, 9},
         2,
         {M + "go", M + "home", M + "now"},
         {5, 9, 30},
         {},
         {},
         {0, 2}},
    };
    for (const auto& c : cases) {
        const auto previous = idsOf(c.previous);
        const auto current = idsOf(c.current);
        EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(previous, c.previousFrames, c.trailingStart, current,
                                                       c.currentFrames, c.current, c.previous, c.suppressed,
                                                       c.suppressedFrames, 5, 10),
                  c.expected)
            << c.name;
    }
}

TEST(WordPieces, FinalWindowSeamNeedsConsistentInput) {
    const Pieces previous{M + "I", M + "like", M + "th"};
    const std::vector<std::int64_t> ids{1, 2, 3};
    const std::vector<std::int64_t> frames{0, 4, 9};
    const Pieces current{"s"};
    const std::vector<std::int64_t> currentIds{4};
    const std::vector<std::int64_t> currentFrames{10};
    const AsrManager::SeamReconciliation none{};
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(ids, frames, 0, currentIds, currentFrames, current,
                                                   previous, {}, {}, 5, 10),
              none);
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(ids, frames, 3, currentIds, currentFrames, current,
                                                   previous, {}, {}, 5, 10),
              none);
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(ids, std::vector<std::int64_t>{0, 4}, 2, currentIds,
                                                   currentFrames, current, previous, {}, {}, 5, 10),
              none);
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(ids, frames, 2, {}, {}, {}, previous, {}, {}, 5, 10),
              none);
    // With consistent input, a current output that begins inside a word loses at least that fragment.
    EXPECT_GE(AsrManager::reconcileFinalWindowSeam(ids, frames, 2, currentIds, currentFrames, current,
                                                   previous, {}, {}, 5, 10)
                  .droppedCurrent,
              1u);
}

} // namespace
} // namespace corvenna
