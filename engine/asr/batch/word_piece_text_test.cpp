#include "engine/asr/batch/word_piece_text.h"

#include <gtest/gtest.h>

namespace corvenna::word_piece_text {
namespace {

TEST(WordPieceText, CategoriesOfScalars) {
    struct Case {
        char32_t scalar;
        bool punctuation;
        bool symbol;
        bool space;
    };
    const Case cases[] = {
        {U'.', true, false, false},      {U'\'', true, false, false},     {U'\u2019', true, false, false},
        {U'-', true, false, false},      {U'\u3002', true, false, false}, {U'+', false, true, false},
        {U'$', false, true, false},      {U'^', false, true, false},      {U'\u00a9', false, true, false},
        {U'\u2581', false, true, false}, {U' ', false, false, true},      {U'\u00a0', false, false, true},
        {U'\t', false, false, false},    {U'a', false, false, false},     {U'7', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPunctuation(c.scalar), c.punctuation) << static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(isSymbol(c.scalar), c.symbol) << static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(isSpaceSeparator(c.scalar), c.space) << static_cast<std::uint32_t>(c.scalar);
    }
}

TEST(WordPieceText, PiecesAndTheirTexts) {
    EXPECT_TRUE(isMarked("\u2581the"));
    EXPECT_TRUE(isMarked(" the"));
    EXPECT_FALSE(isMarked("the"));
    EXPECT_FALSE(isMarked(""));
    EXPECT_EQ(withBoundariesAsSpaces("\u2581a\u2581\u2581b"), " a  b");
    EXPECT_TRUE(isPunctuationOrSymbolOnly("\u2581."));
    EXPECT_TRUE(isPunctuationOrSymbolOnly("?!"));
    EXPECT_FALSE(isPunctuationOrSymbolOnly(""));
    EXPECT_FALSE(isPunctuationOrSymbolOnly(".a"));
    EXPECT_EQ(trimmedOfSpacesAndPunctuation("\t\u00a0\u00bfQu\u00e9?, "), "Qu\u00e9");
    EXPECT_EQ(trimmedOfSpacesAndPunctuation("don't"), "don't");
    EXPECT_EQ(trimmedOfSpacesAndPunctuation(" .,"), "");
}

} // namespace
} // namespace corvenna::word_piece_text
