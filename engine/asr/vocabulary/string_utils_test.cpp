#include "engine/asr/vocabulary/string_utils.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(StringUtils, LevenshteinDistanceOnCharacters) {
    struct Case {
        std::string_view a;
        std::string_view b;
        std::size_t distance;
    };
    const Case cases[] = {
        {"", "abc", 3},
        {"abc", "", 3},
        {"book", "back", 2},
        {"Abc", "abc", 1},
        {"kitten", "sitting", 3},
        {"\u00E9", "e\u0301", 0},                  // canonically equivalent
        {"\U0001F44D\U0001F3FD", "\U0001F44D", 1}, // an emoji with its skin tone is one character
        {"\U0001F44D\U0001F3FDx", "x", 1},
        {"caf\u00E9", "cafe", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringUtils::levenshteinDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    const std::vector<int> a{1, 2, 3};
    const std::vector<int> b{1, 3};
    EXPECT_EQ(StringUtils::levenshteinDistance(a, b), 1u);
}

} // namespace
} // namespace corvenna
