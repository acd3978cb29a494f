#include "engine/synthesis/styletts2/tonquil_symbols.h"

#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

using Ids = std::vector<std::int32_t>;

TEST(TonquilSymbols, ListsItsScalarsInTableOrder) {
    const std::u32string& symbols = TonquilSymbols::symbols();
    ASSERT_EQ(symbols.size(), 178u);
    struct Case {
        std::size_t id;
        char32_t scalar;
    };
    const Case cases[] = {{0, U'_'},    {1, U';'},        {9, U'\u2014'},  {16, U' '},       {17, U'A'},
                          {43, U'a'},   {68, U'z'},       {69, U'\u0251'}, {156, U'\u02C8'}, {173, U'\u2198'},
                          {174, U'\''}, {175, U'\u0329'}, {176, U'\''},    {177, U'\u1D7B'}};
    for (const Case& c : cases)
        EXPECT_EQ(symbols[c.id], c.scalar) << c.id;
}

TEST(TonquilSymbols, MapsScalarsAndDropsTheRest) {
    struct Case {
        std::string text;
        Ids expected;
    };
    const Case cases[] = {
        {"", {}},
        {"e\u0329", {47, 175}},
        {"'", {176}},
        {"a1#\u00E9b", {43, 44}},
        {"hˈɛ", {50, 156, 86}},
        {"ᵻ?", {177, 6}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TonquilSymbols::sequence(c.text), c.expected) << c.text;
}

TEST(TonquilSymbols, IntersperseBlanks) {
    EXPECT_EQ(TonquilSymbols::intersperse({}), (Ids{0}));
    EXPECT_EQ(TonquilSymbols::intersperse({5, 7}), (Ids{0, 5, 0, 7, 0}));
    EXPECT_EQ(TonquilSymbols::intersperse({9}), (Ids{0, 9, 0}));
}

} // namespace
} // namespace corvenna
