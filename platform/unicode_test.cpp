#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform::unicode {
namespace {

TEST(Unicode, CharactersAreGraphemeClusters) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("abc"), 3u);
    EXPECT_EQ(characterCount("e\xCC\x81"), 1u);                     // e + combining acute
    EXPECT_EQ(characterCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u); // thumbs up + skin tone
    EXPECT_EQ(characterCount("\r\n"), 1u);
    auto parts = characters("a\r\nb");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1], "\r\n");
}

TEST(Unicode, CutsKeepWholeCharactersFromEitherEnd) {
    const std::string accented = "e\xCC\x81";                        // e + combining acute
    const std::string thumbsUp = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up + skin tone
    const std::string text = accented + "x" + thumbsUp + "\r\n" + "z";
    struct Case {
        std::string name;
        std::string text;
        std::size_t count;
        std::string first;
        std::string last;
    };
    const std::vector<Case> cases{
        {"empty text", "", 3, "", ""},
        {"nothing kept", text, 0, "", ""},
        {"one character of several bytes", text, 1, accented, "z"},
        {"an emoji with its modifier stays whole", text, 3, accented + "x" + thumbsUp, thumbsUp + "\r\nz"},
        {"CR LF is one character", text, 4, accented + "x" + thumbsUp + "\r\n", "x" + thumbsUp + "\r\nz"},
        {"exactly all of it", text, 5, text, text},
        {"more than there is", text, 50, text, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstCharacters(c.text, c.count), c.first);
        EXPECT_EQ(lastCharacters(c.text, c.count), c.last);
    }
}

TEST(Unicode, LowercasingIsFullAndLocaleIndependent) {
    EXPECT_EQ(lowercased("ÀBC"), "àbc");
    EXPECT_EQ(lowercased("I"), "i"); // not the Turkish dotless i
    EXPECT_EQ(lowercased("İ"), "i\xCC\x87");
}

TEST(Unicode, CaseInsensitiveAndCanonicalComparisons) {
    EXPECT_TRUE(equalsIgnoringCase("PostgreS", "postgres"));
    EXPECT_TRUE(equalsIgnoringCase("Straße", "STRASSE"));
    EXPECT_FALSE(equalsIgnoringCase("a", "b"));
    EXPECT_TRUE(canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(canonicallyEqual("cafe", "caf\xC3\xA9"));
}

TEST(Unicode, CanonicalDecompositionMakesCanonicallyEqualTextsIdentical) {
    struct Case {
        const char* a;
        const char* b;
    };
    for (const Case& c : {Case{"caf\xC3\xA9", "cafe\xCC\x81"}, Case{"\xE1\xB8\x8B\xCC\xA3", "d\xCC\xA3\xCC\x87"},
                          Case{"\xE2\x84\xAB", "\xC3\x85"}, Case{"", ""}}) {
        EXPECT_EQ(canonicallyDecomposed(c.a), canonicallyDecomposed(c.b)) << c.a;
        EXPECT_TRUE(canonicallyEqual(c.a, c.b)) << c.a;
    }
    EXPECT_EQ(canonicallyDecomposed("caf\xC3\xA9"), "cafe\xCC\x81");
    // A ligature is only compatibility-equivalent to its letters.
    EXPECT_NE(canonicallyDecomposed("\xEF\xAC\x81"), canonicallyDecomposed("fi"));
}

TEST(Unicode, TrimmingRemovesWhiteSpaceAndLineBreaksAtBothEnds) {
    EXPECT_EQ(trimmed("  a b \n"), "a b");
    EXPECT_EQ(trimmed("\xC2\xA0x\xE2\x80\xA8"), "x"); // no-break space, line separator
    EXPECT_EQ(trimmed(" \t\r\n"), "");
    EXPECT_EQ(trimmed("x"), "x");
}

TEST(Unicode, EdgePunctuationIsRemovedFromBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"World,", "World"}, {"\"quoted\"", "quoted"}, {"don't", "don't"}, {"...", ""},
                 {"¿Qué?", "Qué"},     {"e-mail.", "e-mail"},     {"", ""},         {"a", "a"}};
    for (const auto& c : cases) EXPECT_EQ(withoutEdgePunctuation(c.in), c.out) << c.in;
}

TEST(Unicode, CharacterPropertiesFollowTheFirstScalar) {
    EXPECT_TRUE(isLetter("é"));
    EXPECT_TRUE(isLetter("中"));
    EXPECT_FALSE(isLetter("_"));
    EXPECT_TRUE(isNumber("7"));
    EXPECT_TRUE(isNumber("½"));
    EXPECT_TRUE(isNumber("٣"));
    EXPECT_FALSE(isNumber("a"));
    EXPECT_TRUE(isWhitespace("\xC2\xA0"));
    EXPECT_TRUE(isWhitespace("\n"));
    EXPECT_FALSE(isWhitespace("."));
}

TEST(Unicode, EscapedPatternsMatchTheirLiteralTextOnly) {
    for (const char* literal : {"a+b", "a.b", "(x)", "[y]", "a|b", "$1 \\2", "c++", "what?", "a-b/c", "x{2}", "^"}) {
        Regex regex(Regex::escapedPattern(literal));
        ASSERT_TRUE(regex.valid()) << literal;
        EXPECT_TRUE(regex.fullMatch(literal)) << literal;
    }
    EXPECT_FALSE(Regex(Regex::escapedPattern("a.b")).fullMatch("axb"));
}

TEST(Unicode, RegexFindsNonOverlappingMatchesInUtf16Units) {
    Regex regex("(?<![\\p{L}\\p{N}_])(?:ai)(?![\\p{L}\\p{N}_])", true);
    ASSERT_TRUE(regex.valid());
    EXPECT_EQ(regex.matches("Said AI and ai, my_ai ai2 é ai"), (std::vector<std::string>{"AI", "ai", "ai"}));
    auto ranges = regex.matchesUtf16(toUtf16("é ai"));
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], std::make_pair(std::size_t{2}, std::size_t{4}));
    EXPECT_FALSE(Regex("(").valid());
}

} // namespace
} // namespace platform::unicode
