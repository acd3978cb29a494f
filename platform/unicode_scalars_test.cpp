#include "platform/unicode_scalars.h"

#include <gtest/gtest.h>

namespace platform::unicode {
namespace {

TEST(UnicodeScalars, DecodesAndEncodesUtf8) {
    EXPECT_EQ(scalars("a\u00e9\u2581\U0001F600"),
              (std::u32string{U'a', U'\u00e9', U'\u2581', U'\U0001F600'}));
    EXPECT_EQ(scalars("a\xff"
                      "b"),
              (std::u32string{U'a', U'\uFFFD', U'b'}));
    EXPECT_EQ(fromScalars(U"\u2581the\u0301"), "\u2581the\u0301");
    EXPECT_EQ(fromScalars(std::u32string{char32_t{0xD800}}), "\uFFFD");
    EXPECT_TRUE(scalars("").empty());
}

TEST(UnicodeScalars, GeneralCategories) {
    struct Case {
        char32_t scalar;
        bool punctuation;
        bool symbol;
        bool space;
    };
    const Case cases[] = {
        {U'.', true, false, false},      {U'\'', true, false, false},     {U'\u2019', true, false, false},
        {U'-', true, false, false},      {U'+', false, true, false},      {U'$', false, true, false},
        {U'^', false, true, false},      {U'\u00a9', false, true, false}, {U' ', false, false, true},
        {U'\u00a0', false, false, true}, {U'\t', false, false, false},    {U'a', false, false, false},
        {U'\u2581', false, true, false}, {U'\u3002', true, false, false}, {U'7', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPunctuation(c.scalar), c.punctuation) << static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(isSymbol(c.scalar), c.symbol) << static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(isSpaceSeparator(c.scalar), c.space) << static_cast<std::uint32_t>(c.scalar);
    }
}

} // namespace
} // namespace platform::unicode
