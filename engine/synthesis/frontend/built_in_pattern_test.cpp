#include "engine/synthesis/frontend/built_in_pattern.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(BuiltInPattern, CompilesWithItsOptions) {
    const auto regex = builtInPattern(
        "^a", platform::unicode::RegexOptions{.caseInsensitive = true, .anchorsMatchLines = true});
    EXPECT_EQ(regex.matchGroupsUtf16(u"A\na").size(), 2u);
}

TEST(BuiltInPatternDeathTest, StopsAtAPatternThatDoesNotCompile) {
    EXPECT_DEATH(builtInPattern("("), "A built-in pattern does not compile: \\(");
}

} // namespace
} // namespace corvenna
