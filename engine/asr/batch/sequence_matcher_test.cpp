#include "engine/asr/batch/sequence_matcher.h"

#include <gtest/gtest.h>
#include <string_view>

namespace corvenna {
namespace {

std::span<const char> letters(std::string_view text) {
    return {text.data(), text.size()};
}

const auto equal = [](char a, char b) { return a == b; };

TEST(SequenceMatcher, SuffixPrefix) {
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(letters("ABC"), letters("BCD"), 12, equal),
              (SequenceMatch{1, 0, 2}));
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(letters("XA"), letters("AY"), 12, equal));
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(letters("ABC"), letters("BCD"), 1, equal));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(letters("ABCD"), letters("CDE"), 3, equal),
              (SequenceMatch{2, 0, 2}));
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(letters("ABCD"), letters("ABCDE"), 3, equal));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(letters("ABAB"), letters("ABABX"), 12, equal),
              (SequenceMatch{0, 0, 4}));
}

TEST(SequenceMatcher, BoundedSubstring) {
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(letters("ABCDE"), letters("XCDY"), 15, 20, equal),
              (SequenceMatch{2, 1, 2}));
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(letters("ABCDE"), letters("XCDY"), 15, 1, equal));
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(letters("ABCDE"), letters("XCDY"), 15, 0, equal));
    EXPECT_FALSE(
        SequenceMatcher::findBoundedSubstringMatch(letters("ABCDE"), letters("XCDY"), 15, -2, equal));
    // Only the last 15 of 20 elements are searched: a run starting before index 5 is never found.
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(letters("PQrstuvwxyzabcdefghi"), letters("PQ"),
                                                            15, 20, equal));
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(letters("abcdePQhijklmnopqrst"), letters("PQ"), 15,
                                                         20, equal),
              (SequenceMatch{5, 0, 2}));
    // The longest run wins; then the earliest in the first sequence, then in the second.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(letters("ABxAB"), letters("yABz"), 15, 20, equal),
              (SequenceMatch{0, 1, 2}));
}

TEST(SequenceMatcher, LongestCommonSubsequence) {
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(letters("ABC"), letters("AC"), equal),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(letters("AB"), letters("BA"), equal),
              (std::vector<SequenceMatch>{{1, 0, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(letters(""), letters("A"), equal).empty());
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(letters("AB"), letters("CD"), equal).empty());
}

TEST(SequenceMatcher, TheMatcherGetsTheFirstSequencesElementFirst) {
    std::vector<std::pair<char, char>> calls;
    const auto recording = [&](char a, char b) {
        calls.emplace_back(a, b);
        return a == b;
    };
    SequenceMatcher::findSuffixPrefixMatch(letters("ab"), letters("XY"), 12, recording);
    for (const auto& [first, second] : calls) {
        EXPECT_TRUE(first == 'a' || first == 'b');
        EXPECT_TRUE(second == 'X' || second == 'Y');
    }
}

} // namespace
} // namespace corvenna
