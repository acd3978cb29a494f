#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform::unicode {
namespace {

TEST(Unicode, CharactersAreGraphemeClusters) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("abc"), 3u);
    EXPECT_EQ(characterCount("e\xCC\x81"), 1u);                        // e + combining acute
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
    // Folding once gives the same answer as the comparison, so folded texts can serve as keys.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    for (const Case& c : {
             Case{"PostgreS", "postgres", true},
             Case{"Straße", "STRASSE", true},
             Case{"Été", "éTÉ", true},
             Case{"ΣΟΦΟΣ", "σοφος", true}, // the final sigma folds to σ as the capital does
             Case{"ﬁ", "FI", true},
             Case{"a", "b", false},
             Case{"caf\xC3\xA9", "cafe\xCC\x81", false}, // canonical equivalence is another question
             Case{"İ", "i", false},                      // folds to i with a dot above
             Case{"", "", true},
             // An ASCII start tells texts apart only where both are ASCII; past it they are compared whole.
             Case{"\xE2\x84\xAAubernetes", "kubernetes", true}, // the Kelvin sign folds to k
             Case{"ABC\xC5\xBF", "abcs", true},                 // long s folds to s
             Case{"Strasse 7", "STRASSE 8", false},
             Case{"ab", "abc", false},
             Case{"abc", "abc\xC5\xBF", false},
             Case{"", "\xC5\xBF", false},
         }) {
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(caseFolded(c.a) == caseFolded(c.b), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_EQ(caseFolded("Straße"), "strasse");
    EXPECT_TRUE(canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(canonicallyEqual("cafe", "caf\xC3\xA9"));
}

TEST(Unicode, CanonicalDecompositionMakesCanonicallyEqualTextsIdentical) {
    struct Case {
        const char* a;
        const char* b;
    };
    for (const Case& c :
         {Case{"caf\xC3\xA9", "cafe\xCC\x81"}, Case{"\xE1\xB8\x8B\xCC\xA3", "d\xCC\xA3\xCC\x87"},
          Case{"\xE2\x84\xAB", "\xC3\x85"}, Case{"", ""}}) {
        EXPECT_EQ(canonicallyDecomposed(c.a), canonicallyDecomposed(c.b)) << c.a;
        EXPECT_TRUE(canonicallyEqual(c.a, c.b)) << c.a;
    }
    EXPECT_EQ(canonicallyDecomposed("caf\xC3\xA9"), "cafe\xCC\x81");
    // A ligature is only compatibility-equivalent to its letters.
    EXPECT_NE(canonicallyDecomposed("\xEF\xAC\x81"), canonicallyDecomposed("fi"));
}

TEST(Unicode, ReplacingAllGoesLeftToRightWithoutSearchingWhatItPutIn) {
    struct Case {
        std::string_view text, from, to, expected;
    };
    const Case cases[] = {
        {"a.b.c", ".", " point ", "a point b point c"},
        {"aaa", "aa", "b", "ba"},                     // left to right, no overlap
        {"ab", "a", "aa", "aab"},                     // what was put in is not searched again
        {"\u2018x\u2019", "\u2019", "'", "\u2018x'"}, // UTF-8 sequences as a whole
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"abab", "ab", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replacingAll(c.text, c.from, c.to), c.expected) << c.text << " / " << c.from;
}

TEST(Unicode, TrimmingRemovesWhiteSpaceAndLineBreaksAtBothEnds) {
    EXPECT_EQ(trimmed("  a b \n"), "a b");
    EXPECT_EQ(trimmed("\xC2\xA0x\xE2\x80\xA8"), "x"); // no-break space, line separator
    EXPECT_EQ(trimmed(" \t\r\n"), "");
    EXPECT_EQ(trimmed("x"), "x");
}

// Whatever could fake a line or reorder the text around it is shown as an escape; the rest of a name, other
// languages and right-to-left letters included, is shown as it is.
TEST(Unicode, ControlsThatBreakLinesOrReorderTextAreShownEscaped) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Interview.m4a", "Interview.m4a"},
        {"Tâche été 日本 שלום.wav", "Tâche été 日本 שלום.wav"},
        {"a\\nb C:\\x", "a\\nb C:\\x"}, // a backslash stays as it is
        {"a.wav\nCloud providers receive nothing.", "a.wav\\nCloud providers receive nothing."},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("a\0b", 3), "a\\u{0000}b"},
        {"\x01\x0B\x0C\x1B[2J\x1F", "\\u{0001}\\u{000B}\\u{000C}\\u{001B}[2J\\u{001F}"},
        {"a\x7F b", "a\\u{007F} b"},
        {"a\u0085b\u009Fc\u00A0d", "a\\u{0085}b\\u{009F}c\u00A0d"}, // C1 controls; no-break space kept
        {"a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
        {"invoice\u202Evaw.exe", "invoice\\u{202E}vaw.exe"},
        {"\u202A\u202B\u202C\u202D", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
        {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        {"\u200E\u200F\u061C", "\\u{200E}\\u{200F}\\u{061C}"},
        {"a\u200Bb\u200Dc", "a\u200Bb\u200Dc"}, // zero-width space and joiner reorder nothing
        {"bad\xFF\xC0name\n", "bad\uFFFD\uFFFDname\\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(withControlsEscaped(c.text), c.shown);
    }
}

TEST(Unicode, EdgePunctuationIsRemovedFromBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"World,", "World"}, {"\"quoted\"", "quoted"}, {"don't", "don't"}, {"...", ""},
                 {"¿Qué?", "Qué"},    {"e-mail.", "e-mail"},    {"", ""},           {"a", "a"}};
    for (const auto& c : cases)
        EXPECT_EQ(withoutEdgePunctuation(c.in), c.out) << c.in;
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
    for (const char* literal :
         {"a+b", "a.b", "(x)", "[y]", "a|b", "$1 \\2", "c++", "what?", "a-b/c", "x{2}", "^"}) {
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

TEST(Unicode, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xC3", false, "a\xEF\xBF\xBD"},                               // cut after the lead byte
        {"\xFFx", false, "\xEF\xBF\xBDx"},                               // never a UTF-8 byte
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong "/"
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
        {"\xE2\x82x", false, "\xEF\xBF\xBDx"}, // a maximal subpart is one replacement
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(withInvalidUtf8Replaced(c.bytes), c.repaired) << c.bytes;
        EXPECT_TRUE(isValidUtf8(withInvalidUtf8Replaced(c.bytes)));
    }
}

TEST(Unicode, ScalarsRoundTrip) {
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    EXPECT_EQ(scalars(text), (std::u32string{U'a', U'\u00E9', U'\u4E2D', U'\U0001F600'}));
    EXPECT_EQ(fromScalars(scalars(text)), text);
    EXPECT_TRUE(scalars("").empty());
    std::string out;
    appendScalar(out, 0xD800);
    appendScalar(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, UppercasingIsFullAndLocaleIndependent) {
    EXPECT_EQ(uppercased("stra\xC3\x9F"
                         "e"),
              "STRASSE");
    EXPECT_EQ(uppercased("i"), "I");
    EXPECT_EQ(uppercased("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
    // One letter may become several: the ff ligature, ŉ and ΐ have multi-letter upper-case forms.
    EXPECT_EQ(uppercased("\xEF\xAC\x80"), "FF");
    EXPECT_EQ(uppercased("\xC5\x89"), "\xCA\xBCN");
    EXPECT_EQ(uppercased("\xCE\x90"), "\xCE\x99\xCC\x88\xCC\x81");
    // Ill-formed UTF-8 comes out as U+FFFD, never as stray bytes.
    EXPECT_EQ(uppercased("a\xFF"), "A\xEF\xBF\xBD");
    EXPECT_EQ(lowercased("A\xC3"), "a\xEF\xBF\xBD");
}

TEST(Unicode, CanonicalCompositionGivesOneSpellingPerEquivalenceClass) {
    struct Case {
        const char* text;
        const char* composed;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"cafe\xCC\x81", "caf\xC3\xA9"},
        {"\xE2\x84\xAB", "\xC3\x85"},                  // Angstrom sign
        {"d\xCC\xA3\xCC\x87", "\xE1\xB8\x8D\xCC\x87"}, // marks reordered, then composed
        {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // Hangul jamo
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonicallyComposed(c.text), c.composed) << c.text;
        EXPECT_TRUE(isCanonicallyComposed(c.composed)) << c.text;
        EXPECT_EQ(isCanonicallyComposed(c.text), std::string(c.text) == c.composed) << c.text;
    }
}

TEST(Unicode, ScalarProperties) {
    EXPECT_TRUE(isLetter(U'\u00E9'));
    EXPECT_FALSE(isLetter(U'1'));
    EXPECT_TRUE(isNumber(U'\u00BD'));
    EXPECT_TRUE(isWhitespace(U'\u2028'));
    EXPECT_TRUE(isDiacritic(U'\u0301'));
    EXPECT_TRUE(isDiacritic(U'^'));
    EXPECT_FALSE(isDiacritic(U'a'));
    EXPECT_TRUE(isEmoji(U'#'));
    EXPECT_TRUE(isEmoji(U'7'));
    EXPECT_FALSE(isEmojiPresentation(U'7'));
    EXPECT_TRUE(isEmojiPresentation(U'\U0001F600'));
    EXPECT_FALSE(isEmoji(U'a'));
    struct Case {
        char32_t scalar;
        std::string_view category;
    };
    for (const Case& c : {Case{U'A', "Lu"}, Case{U'a', "Ll"}, Case{U'\u0301', "Mn"}, Case{U'7', "Nd"},
                          Case{U'\u2167', "Nl"}, Case{U'\u00BD', "No"}, Case{U'-', "Pd"}, Case{U' ', "Zs"},
                          Case{U'\u4E2D', "Lo"}, Case{U'\u0378', "Cn"}, Case{U'$', "Sc"}}) {
        EXPECT_EQ(generalCategory(c.scalar), c.category) << static_cast<unsigned>(c.scalar);
    }
}

TEST(Unicode, CaseAndCategoryClassProperties) {
    EXPECT_TRUE(isUppercase(U'A'));
    EXPECT_FALSE(isUppercase(U'a'));
    EXPECT_TRUE(isLowercase(U'\u00DF'));
    EXPECT_TRUE(isCased(U'\u01C5')); // title-case Dž is cased but neither upper nor lower case
    EXPECT_FALSE(isUppercase(U'\u01C5'));
    EXPECT_FALSE(isLowercase(U'\u01C5'));
    EXPECT_FALSE(isCased(U'1'));
    EXPECT_FALSE(isCased(U'\u4E2D'));
    EXPECT_TRUE(isInCategoryClass(U'\u0301', 'M'));
    EXPECT_TRUE(isInCategoryClass(U'\u4E2D', 'L'));
    EXPECT_TRUE(isInCategoryClass(U'\u2167', 'N'));
    EXPECT_TRUE(isInCategoryClass(U'\u200B', 'C'));
    EXPECT_FALSE(isInCategoryClass(U'-', 'L'));
}

TEST(Unicode, DiacriticFoldingRemovesAccentsOnly) {
    struct Case {
        std::string_view text;
        std::string_view folded;
    };
    for (const Case& c :
         {Case{"caf\u00E9", "cafe"}, Case{"Cafe\u0301", "Cafe"}, Case{"\u00C5ngstr\u00F6m", "Angstrom"},
          Case{"Se\u00F1or", "Senor"}, Case{"plain", "plain"}, Case{"", ""},
          Case{"\u4E2D\u6587", "\u4E2D\u6587"}, Case{"ABC", "ABC"}}) {
        EXPECT_EQ(diacriticFolded(c.text), c.folded) << c.text;
    }
}

TEST(Unicode, CharactersAgreeAcrossThreads) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "e\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\r\nx";
    const auto expected = characters(text);
    ASSERT_EQ(expected.size(), 1000u);
    std::vector<std::vector<std::string_view>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
                results[i] = characters(text);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

TEST(Unicode, CharacterWalksMayNestAndStopEarly) {
    std::vector<std::string> outer;
    std::size_t innerCount = 0;
    forEachCharacter("ab\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", [&](std::string_view character) {
        outer.emplace_back(character);
        innerCount += characters("e\xCC\x81x").size();
        return true;
    });
    EXPECT_EQ(outer, (std::vector<std::string>{"a", "b", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}));
    EXPECT_EQ(innerCount, 6u);
    std::size_t visited = 0;
    forEachCharacter("abcdef", [&](std::string_view) { return ++visited < 2; });
    EXPECT_EQ(visited, 2u);
    EXPECT_THROW(forEachCharacter("abc", [](std::string_view) -> bool { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(characters("xyz").size(), 3u) << "the iterator is usable after a walk that threw";
}

TEST(Unicode, RegexReportsCaptureGroupsAndLineAnchors) {
    const Regex regex("(^[ \\t]*|[;:,.]\\s)([ivx]+)(\\)|(\\.))", RegexOptions{.anchorsMatchLines = true});
    ASSERT_TRUE(regex.valid());
    const std::u16string text = u"i) one\n  ii. two; iv) x";
    const auto matches = regex.matchGroupsUtf16(text);
    ASSERT_EQ(matches.size(), 3u);
    using Range = std::optional<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(matches[0].groups, (std::vector<Range>{{{0, 2}}, {{0, 0}}, {{0, 1}}, {{1, 2}}, std::nullopt}));
    EXPECT_EQ(matches[1].groups[2], Range({9, 11}));
    EXPECT_EQ(matches[1].groups[4], Range({11, 12}));
    EXPECT_EQ(matches[2].groups[1], Range({16, 18}));
    // Without the option, ^ matches at the start of the text only.
    EXPECT_EQ(Regex("^x", RegexOptions{}).matchGroupsUtf16(u"x\nx").size(), 1u);
    EXPECT_EQ(Regex("^x", RegexOptions{.anchorsMatchLines = true}).matchGroupsUtf16(u"x\nx").size(), 2u);
    EXPECT_EQ(Regex("S", RegexOptions{.caseInsensitive = true}).matchGroupsUtf16(u"\u017F").size(), 1u);
    const auto first = regex.firstMatchUtf16(text);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->groups, matches[0].groups);
    EXPECT_FALSE(regex.firstMatchUtf16(u"none").has_value());
    EXPECT_TRUE(Regex("(").matchGroupsUtf16(u"(").empty());
}

TEST(Unicode, FirstInvalidUtf8OffsetNamesTheByteWhereTheTextGoesWrong) {
    struct Case {
        std::string bytes;
        std::optional<std::size_t> offset;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", std::nullopt}, // 你好
        {"ab\xFF", 2},
        {"\xE4\xBD\xA0\xE5\xA5", 3}, // a cut sequence at the end
        {"a\xC0\xAF", 1},            // overlong "/"
        {"a\xED\xA0\x80z", 1},       // a surrogate
        {"\xF4\x90\x80\x80", 0},     // beyond U+10FFFF
        {"\xE4\xBD\xA0"
         "a\x80",
         4}, // a lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstInvalidUtf8Offset(c.bytes), c.offset) << c.bytes;
        EXPECT_EQ(isValidUtf8(c.bytes), !c.offset.has_value()) << c.bytes;
    }
}

TEST(Unicode, DecodingOneScalarNeverReadsPastTheEnd) {
    struct Case {
        std::string bytes;
        std::size_t offset;
        char32_t scalar;
        std::size_t length;
    };
    const Case cases[] = {
        {"a", 0, U'a', 1},
        {"x\xE4\xBD\xA0", 1, U'\u4F60', 3},
        {"\xF0\x9F\x98\x80", 0, U'\U0001F600', 4},
        {"\xE4\xBD", 0, U'\uFFFD', 2}, // cut: the maximal subpart, nothing beyond
        {"\xFF"
         "a",
         0, U'\uFFFD', 1},
        {"\xE4"
         "a",
         0, U'\uFFFD', 1},
    };
    for (const auto& c : cases) {
        // A copy on the heap, so that a read past its end is seen by the address sanitizer.
        const std::string text = c.bytes;
        const auto decoded = decodeScalar(text, c.offset);
        EXPECT_EQ(decoded.scalar, c.scalar) << c.bytes;
        EXPECT_EQ(decoded.length, c.length) << c.bytes;
    }
}

TEST(Unicode, CompatibilityCompositionFoldsCompatibilityForms) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"\xEF\xBC\x92\xEF\xBC\x90", "20"},                         // full-width 2 0
        {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC"},               // half-width ka + voiced mark: ガ
        {"\xEF\xBC\x88\xE3\x83\x86\xEF\xBC\x89", "(\xE3\x83\x86)"}, // （テ）
        {"\xEF\xAC\x81", "fi"},                                     // the fi ligature
        {"e\xCC\x81", "\xC3\xA9"},                                  // canonical composition too
    };
    for (const auto& c : cases)
        EXPECT_EQ(compatibilityComposed(c.text), c.expected) << c.text;
}

TEST(Unicode, CompatibilityDecompositionSplitsLettersAndFoldsCompatibilityForms) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"", ""},
        {"\xC3\xA9", "e\xCC\x81"},                    // é -> e + combining acute
        {"e\xCC\x81", "e\xCC\x81"},                   // already decomposed
        {"\xEF\xAC\x81", "fi"},                       // the fi ligature
        {"\xEF\xBC\x92\xEF\xBC\x90", "20"},           // full-width 2 0
        {"\xE1\xBA\xA5", "a\xCC\x82\xCC\x81"},        // ấ -> a + circumflex + acute, in canonical order
        {"\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1"}, // the Hangul syllable 가 -> its two jamo
        {"\xC2\xB2", "2"},                            // superscript two
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                    // an ill-formed byte is repaired first
        {"\xC3", "\xEF\xBF\xBD"}, // a cut sequence too
    };
    for (const auto& c : cases)
        EXPECT_EQ(compatibilityDecomposed(c.text), c.expected) << c.text;
}

TEST(Unicode, DecimalDigitsAndNumericValues) {
    EXPECT_TRUE(isDecimalDigit(U'7'));
    EXPECT_TRUE(isDecimalDigit(U'\uFF17'));  // full-width 7
    EXPECT_TRUE(isDecimalDigit(U'\u0667'));  // Arabic-Indic 7
    EXPECT_FALSE(isDecimalDigit(U'\u4E03')); // 七 has a value but is no decimal digit
    EXPECT_FALSE(isDecimalDigit(U'\u00B2')); // superscript two is a digit, not decimal
    EXPECT_FALSE(isDecimalDigit(U'a'));
    EXPECT_EQ(numericValue(U'7'), 7.0);
    EXPECT_EQ(numericValue(U'\uFF17'), 7.0);
    EXPECT_EQ(numericValue(U'\u4E94'), 5.0); // 五
    EXPECT_EQ(numericValue(U'\u00BD'), 0.5); // ½
    EXPECT_EQ(numericValue(U'a'), std::nullopt);
}

TEST(Unicode, CharacterCountAgreesWithTheIteratorOnEveryKindOfText) {
    const std::string texts[] = {
        "",
        "\xE4\xBD\xA0\xE5\xA5\xBD",                     // 你好: one per scalar
        "\xE3\x81\x8B\xE3\x82\x99",                     // か + combining voiced mark: one
        "\xE8\x91\x9B\xF3\xA0\x84\x80",                 // 葛 + variation selector: one
        "a\r\nb",                                       // CR LF: one
        "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",             // a flag of two regional indicators: one
        "\xED\x95\x9C\xEA\xB8\x80",                     // Hangul syllables
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", // a ZWJ sequence
    };
    for (const auto& text : texts)
        EXPECT_EQ(characterCount(text), characters(text).size()) << text;
}

} // namespace
} // namespace platform::unicode
