#include "engine/synthesis/luxtts/luxtts_english_normalizer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace corvenna {
namespace {

namespace N = LuxTtsEnglishNormalizer;

struct TextCase {
    std::string input;
    std::string expected;
};

// Collapses the normaliser's runs of spaces, which the phonemizer removes later, to compare words only.
std::string words(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

TEST(LuxTtsEnglishNormalizer, FoldsPunctuationInTableOrder) {
    const std::vector<TextCase> cases = {
        {"\uFF0C\u3002\uFF01\uFF1F\uFF1B\uFF1A\u3001", ",.!?;:,"},
        {"\u2018a\u2019 \u201Cb\u201D", "'a' \"b\""},
        {"\u22EF", "\u2026"},
        {"\u00B7\u00B7\u00B7 \u30FB\u30FB\u30FB", "\u2026 \u2026"},
        {"\u3002\u3002\u3002", "\u2026"}, // full stops first, then the three dots
        {"wait....", "wait\u2026."},
        {"\u00B7\u00B7", "\u00B7\u00B7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(N::mapPunctuations(c.input), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizer, ExpandsAbbreviationsAsWholeWordsOnly) {
    const std::vector<TextCase> cases = {
        {"Dr. Smith", "doctor. Smith"},
        {"DR", "doctor"},
        {"Mrs Jones and Mr Brown", "misess Jones and mister Brown"},
        {"12 St James", "twelve saint James"},
        {"the 1st", "the first"},
        {"drs, etc", "doctors, et cetera"},
        {"btw the col", "by the way the colonel"},
        {"Street", "Street"},
        {"doctors", "doctors"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(words(N::normalize(c.input)), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizer, SpellsNumbersOfEveryForm) {
    const std::vector<TextCase> cases = {
        {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
        {"1,234", "twelve thirty-four"},
        {"\u00A31,000", "one thousand pounds"},
        {"$5.50", "five dollars, fifty cents"},
        {"$0.05", "five cents"},
        {"$0", "zero dollars"},
        {"$1", "one dollar"},
        {"$1.01", "one dollar, one cent"},
        {"$1.5", "one dollar, five cents"},
        {"$1.2.3", "one point two . three dollars"},
        {"3/4", "three quarters"},
        {"1/2", "one half"},
        {"1/4", "one quarter"},
        {"5/2", "five halves"},
        {"2/3", "two third"},
        {"3/5", "three fifth"},
        {"12/25", "twelve twenty-fifth"},
        {"3.14", "three point fourteen"},
        {"50%", "fifty percent"},
        {"3.5%", "three point five percent"},
        {"21st", "twenty-first"},
        {"2st", "second"},
        {"100th", "one hundredth"},
        {"101st", "one hundred first"},
        {"12th", "twelfth"},
        {"2000", "two thousand"},
        {"2007", "two thousand seven"},
        {"2010", "twenty ten"},
        {"1905", "nineteen oh five"},
        {"1900", "nineteen hundred"},
        {"1984", "nineteen eighty-four"},
        {"1000", "one thousand"},
        {"1001", "ten oh one"},
        {"2999", "twenty-nine ninety-nine"},
        {"3000", "three thousand"},
        {"105", "one hundred five"},
        {"99999999999999999999", "zero"},
        {"no digits here", "no digits here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(words(N::normalize(c.input)), c.expected) << c.input;
}

TEST(LuxTtsEnglishNormalizer, KeepsTheSpacesItAdds) {
    EXPECT_EQ(N::normalizeNumbers("a 2000 b"), "a  two thousand  b");
    EXPECT_EQ(N::normalizeNumbers("7"), " seven ");
    EXPECT_EQ(N::normalizeNumbers("$5"), "  five  dollars ");
}

TEST(LuxTtsEnglishNormalizer, CardinalAndOrdinalWords) {
    EXPECT_EQ(N::cardinalWords(0), "zero");
    EXPECT_EQ(N::cardinalWords(42), "forty-two");
    EXPECT_EQ(N::cardinalWords(-5), "minus five");
    EXPECT_EQ(N::cardinalWords(1000000), "one million");
    EXPECT_EQ(N::cardinalWords(1000001), "one million, one");
    EXPECT_EQ(
        N::cardinalWords(std::numeric_limits<std::int64_t>::max()),
        "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
        "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred "
        "seven");
    EXPECT_EQ(N::ordinalize("twenty"), "twentieth");
    EXPECT_EQ(N::ordinalize("seven"), "seventh");
    EXPECT_EQ(N::ordinalize("hundred"), "hundredth");
    EXPECT_EQ(N::ordinalize("twenty-one"), "twenty-first");
    EXPECT_EQ(N::ordinalize("one hundred twelve"), "one hundred twelfth");
    EXPECT_EQ(N::ordinalWords("21st"), "twenty-first");
    EXPECT_EQ(N::ordinalWords("th"), "th");
    EXPECT_EQ(N::ordinalWords("99999999999999999999th"), "99999999999999999999th");
}

TEST(LuxTtsEnglishNormalizer, SurvivesLongAndForeignText) {
    const std::string emoji = "\U0001F600 caf\u00E9 \u4E94 12";
    EXPECT_EQ(words(N::normalize(emoji)), "\U0001F600 caf\u00E9 \u4E94 twelve");
    std::string longText;
    for (int i = 0; i < 10000; ++i)
        longText += "Dr 12, ";
    const auto normalized = N::normalize(longText);
    EXPECT_EQ(words(normalized).substr(0, 24), "doctor twelve , doctor t");
}

} // namespace
} // namespace corvenna
