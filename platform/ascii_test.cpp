#include "platform/ascii.h"

#include <gtest/gtest.h>
#include <string>

namespace platform::ascii {
namespace {

TEST(Ascii, LowerCasesOnlyTheLettersAToZ) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"HTTPS", "https"},
        {"Content-Type: Text/HTML; Charset=UTF-8", "content-type: text/html; charset=utf-8"},
        {"@[`{", "@[`{"},                           // the neighbours of A-Z and a-z
        {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"}, // "Été": bytes of UTF-8 stay as they are
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lowercased(c.text), c.expected) << c.text;
}

TEST(Ascii, ComparesIgnoringOnlyAsciiCase) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Content-Length", "content-LENGTH", true},
        {"HF.co", "hf.CO", true},
        {"abc", "abcd", false},
        {"abc", "abd", false},
        {"[", "{", false},               // 0x5B and 0x7B differ by the case bit but are not letters
        {"\xC3\x89", "\xC3\xA9", false}, // "É" and "é"
        {"stra\xC3\x9F"
         "e",
         "STRASSE", false}, // no Unicode folding
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
        EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
    }
}

TEST(Ascii, TellsAsciiTextFromTheRest) {
    EXPECT_TRUE(isAscii(""));
    EXPECT_TRUE(isAscii("USB 3.0\x7F"));
    EXPECT_FALSE(isAscii("caf\xC3\xA9"));
    EXPECT_FALSE(isAscii("\x80"));
}

} // namespace
} // namespace platform::ascii
