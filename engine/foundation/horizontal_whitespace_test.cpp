#include "engine/foundation/horizontal_whitespace.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace corvenna {
namespace {

TEST(HorizontalWhitespace, TrimsTabsAndSpaceSeparatorsButKeepsLineBreaks) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {" \t\u3000a b\u00A0\t ", "a b"}, // the ideographic and no-break spaces too; inner spaces stay
        {"\r\n a \n", "\r\n a \n"},       // line breaks are no horizontal space
        {" \u2003 ", ""},                 // an em space between spaces: nothing is left
        {"\u202Fx\u205F", "x"},           // the narrow no-break and medium mathematical spaces
        {"", ""},
        {"\u200Bx", "\u200Bx"}, // a zero-width space is a format character, not a separator
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimmingHorizontalWhitespace(c.text), c.expected) << c.text;
}

TEST(HorizontalWhitespace, TrimsEverySpaceSeparatorTheUnicodeDataNames) {
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        if (scalar >= 0xD800 && scalar <= 0xDFFF)
            continue;
        const bool horizontal = scalar == U'\t' || platform::unicode::generalCategory(scalar) == "Zs";
        std::string text;
        platform::unicode::appendScalar(text, scalar);
        EXPECT_EQ(trimmingHorizontalWhitespace(text).empty(), horizontal)
            << "U+" << std::hex << static_cast<unsigned>(scalar);
    }
}

} // namespace
} // namespace corvenna
