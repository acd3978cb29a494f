#include "platform/json.h"
#include "platform/json_cursor.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace platform {
namespace {

// Whether the cursor takes `text` as one whole value.
bool cursorAccepts(std::string_view text) {
    try {
        JsonCursor cursor(text);
        cursor.skipValue();
        cursor.expectEnd();
        return true;
    } catch (const JsonCursor::Unsure&) {
        return false;
    }
}

bool treeAccepts(std::string_view text) {
    try {
        parseJson(text);
        return true;
    } catch (const JsonDecodeError&) {
        return false;
    }
}

TEST(JsonCursor, RefusesEveryTextThatIsNotJson) {
    const std::string cases[] = {
        "",
        "  ",
        "{",
        "}",
        "[1,]",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({"a":})",
        "{a:1}",
        "{1:1}",
        "[1 2]",
        "[1]]",
        "[1] x",
        R"({"a":1}})",
        "[[[]]",
        "[}",
        "01",
        "-",
        "-01",
        "1.",
        ".5",
        "1e",
        "1e+",
        "+1",
        "0x10",
        "tru",
        "nul",
        "True",
        "NaN",
        R"("abc)",
        R"("a\x")",
        R"("\u12")",
        R"("\u12G4")",
        R"("\uD800")",
        R"("\uDC00")",
        R"("\uD800\u0041")",
        R"("\uD800\n")",
        "\"\t\"",
        "\"\x01\"",
        "\"\x7F\x80\"",
        "\"\xC0\x80\"",         // an overlong form
        "\"\xED\xA0\x80\"",     // a surrogate written out
        "\"\xF4\x90\x80\x80\"", // beyond U+10FFFF
        "\"\xE2\x82\"",         // cut short
        "\"\xE2\x82\"\"",
        std::string("[\"a\"\0]", 6),
        std::string("[1\0]", 4),
        std::string("1\0", 2), // which the tree ends at the nul, and the cursor leaves to it
        "1e400",
        "-1e400",
        "\xEF\xBB\xBF{}", // a byte order mark, which the tree skips and the cursor leaves to it
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(cursorAccepts(text)) << text;
    }
    for (const auto& text : cases) {
        if (text != "\xEF\xBB\xBF{}" && text != std::string("1\0", 2)) {
            EXPECT_FALSE(treeAccepts(text)) << text;
        }
    }
}

TEST(JsonCursor, SkipsWholeValuesAndReturnsTheirText) {
    const std::string cases[] = {
        "0",
        "-0.5e+3",
        "true",
        "null",
        R"("a\"b")",
        "[]",
        "{}",
        R"({"a":[1,{"b":null,"c":[[],{}]}],"d":"x","e":false})",
        " [ 1 , \"two\" , { \"3\" : [ ] } ] ",
        R"({"a":{"a":{"a":{}}}})",
    };
    for (const auto& text : cases) {
        ASSERT_TRUE(treeAccepts(text)) << text;
        JsonCursor cursor(text);
        const std::string_view skipped = cursor.skipValue();
        cursor.expectEnd();
        const auto first = text.find_first_not_of(' ');
        const auto last = text.find_last_not_of(' ');
        EXPECT_EQ(skipped, std::string_view(text).substr(first, last - first + 1));
    }
}

TEST(JsonCursor, NestingDeeperThanItsLimitIsLeftToTheTree) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(cursorAccepts(nested(JsonCursor::kMaxDepth)));
    EXPECT_FALSE(cursorAccepts(nested(JsonCursor::kMaxDepth + 1)));
    EXPECT_FALSE(cursorAccepts(std::string(100'000, '[')));
}

TEST(JsonCursor, ReadsStringsAsTheTreeDoes) {
    const std::string cases[] = {
        R"("")",
        R"("plain words")",
        R"("\"\\\/\b\f\n\r\t")",
        R"("\u00e9\u20AC\uD83D\uDE00 \u0041")",
        R"("\u0000 after a nul")",
        "\"café € 😀 \xF4\x8F\xBF\xBF\"",
        // specials at every place of an eight-byte run
        R"("0123456\"x0123456789abcdef\\0123456789ab\ncd")",
        "\"0123456789abcdéfgh0123456789abcdefghij€0123456789😀0123\"",
        "\"" + std::string(1000, 'a') + "\\u00e9" + std::string(1000, 'b') + "\"",
    };
    for (const auto& text : cases) {
        JsonCursor cursor(text);
        EXPECT_EQ(cursor.readString(), parseJson(text).get<std::string>()) << text;
        cursor.expectEnd();
    }
}

TEST(JsonCursor, ReadsNumbersAsTheTreeDoes) {
    const std::string cases[] = {"0",
                                 "-0",
                                 "12",
                                 "-12",
                                 "1.5",
                                 "-0.0",
                                 "1e3",
                                 "1E-3",
                                 "2.5e+2",
                                 "0.1",
                                 "726969600.123456",
                                 "9007199254740993",
                                 "18446744073709551615",
                                 "18446744073709551616",
                                 "-9223372036854775808",
                                 "-9223372036854775809",
                                 "123456789012345678901234567890",
                                 "1.7976931348623157e308",
                                 "2.2250738585072014e-308"};
    for (const auto& text : cases) {
        JsonCursor cursor(text);
        const double read = cursor.readNumber();
        const double tree = parseJson(text).get<double>();
        EXPECT_EQ(std::memcmp(&read, &tree, sizeof read), 0) << text << ": " << read << " and " << tree;
    }
}

TEST(JsonCursor, WalksObjectsAndArraysMemberByMember) {
    JsonCursor cursor(R"( { "name" : "x", "flags" : [ true, false ], "gone" : null, "n\u0061me2" : 2 } )");
    std::string seen;
    for (bool more = cursor.enterObject(); more; more = cursor.nextMember()) {
        const std::string key(cursor.key());
        seen += key + "=";
        if (key == "name") {
            seen += cursor.readString();
        } else if (key == "flags") {
            for (bool element = cursor.enterArray(); element; element = cursor.nextElement())
                seen += cursor.readBool() ? "t" : "f";
        } else if (key == "gone") {
            seen += cursor.skipNull() ? "null" : "?";
        } else {
            seen += std::to_string(static_cast<int>(cursor.readNumber()));
        }
        seen += ";";
    }
    cursor.expectEnd();
    EXPECT_EQ(seen, "name=x;flags=tf;gone=null;name2=2;");
}

TEST(JsonCursor, AValueOfAnotherTypeThanAskedForIsLeftToTheTree) {
    EXPECT_THROW(JsonCursor("1").readString(), JsonCursor::Unsure);
    EXPECT_THROW(JsonCursor("\"1\"").readNumber(), JsonCursor::Unsure);
    EXPECT_THROW(JsonCursor("null").readBool(), JsonCursor::Unsure);
    EXPECT_THROW(JsonCursor("0").readBool(), JsonCursor::Unsure);
    EXPECT_THROW(JsonCursor("[]").enterObject(), JsonCursor::Unsure);
    EXPECT_THROW(JsonCursor("{}").enterArray(), JsonCursor::Unsure);
    EXPECT_FALSE(JsonCursor("\"null\"").skipNull());
}

TEST(JsonKeysSeen, AKeyGivenTwiceIsLeftToTheTree) {
    JsonKeysSeen seen;
    seen.mark(1);
    seen.mark(4);
    EXPECT_TRUE(seen.all(1 | 4));
    EXPECT_FALSE(seen.all(1 | 2));
    EXPECT_THROW(seen.mark(4), JsonCursor::Unsure);
}

} // namespace
} // namespace platform
