#include "engine/synthesis/styletts2/styletts2_text_cleaner.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using Ids = std::vector<std::int32_t>;

TEST(StyleTTS2TextCleaner, NumbersItsSymbolsInTableOrder) {
    const std::vector<std::string>& symbols = StyleTTS2TextCleaner::symbols();
    ASSERT_EQ(symbols.size(), 177u);
    EXPECT_EQ(StyleTTS2TextCleaner::vocabularySize, 177);
    struct Case {
        std::size_t id;
        std::string symbol;
    };
    const Case cases[] = {
        {0, "$"},   {1, ";"},   {9, "—"},         {11, "\""}, {15, "”"},  {16, " "},  {17, "A"},
        {42, "Z"},  {43, "a"},  {68, "z"},        {69, "ɑ"},  {78, "ç"},  {112, "ŋ"}, {156, "ˈ"},
        {171, "→"}, {173, "↘"}, {174, "'\u0329"}, {175, "'"}, {176, "ᵻ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(symbols[c.id], c.symbol) << c.id;
}

TEST(StyleTTS2TextCleaner, EncodesCharactersAndSkipsUnknownOnes) {
    struct Case {
        std::string text;
        bool pad;
        Ids expected;
    };
    const Case cases[] = {
        {"", true, {0}},
        {"", false, {}},
        {"hˈɛloʊ", true, {0, 50, 156, 86, 54, 57, 135}},
        {"hˈɛloʊ", false, {50, 156, 86, 54, 57, 135}},
        {"hᵊi", false, {50, 51}},        // U+1D4A is not in the table
        {"héi", false, {50, 51}},        // neither is é
        {"n\u0329a", false, {43}},       // n with a combining mark is one unknown character
        {"'\u0329'", false, {174, 175}}, // the apostrophe with U+0329, then alone
        {"c\u0327ç", false, {78, 78}},   // canonically equivalent spellings
        {"a, b.", false, {43, 3, 16, 44, 4}},
        {"😀ᵻ", false, {176}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StyleTTS2TextCleaner::encode(c.text, c.pad), c.expected) << c.text;
}

TEST(StyleTTS2TextCleaner, EveryIdBelowTheVocabularySizeAndEverySymbolItsOwnKey) {
    const std::vector<std::string>& symbols = StyleTTS2TextCleaner::symbols();
    std::string all;
    for (const std::string& symbol : symbols)
        all += symbol;
    const Ids ids = StyleTTS2TextCleaner::encode(all, false);
    ASSERT_EQ(ids.size(), symbols.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], static_cast<std::int32_t>(i));
    EXPECT_EQ(*std::max_element(ids.begin(), ids.end()), 176);
}

} // namespace
} // namespace corvenna
