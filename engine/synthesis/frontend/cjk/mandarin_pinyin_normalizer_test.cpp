#include "engine/synthesis/frontend/cjk/mandarin_pinyin_normalizer.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using MandarinPinyinNormalizer::Syllable;

TEST(MandarinPinyinNormalizer, ToneMarkFormGivesBaseAndTone) {
    struct Case {
        std::string text;
        std::string base;
        int tone;
    };
    const Case cases[] = {
        {"zh\u014Dng", "zhong", 1},
        {"l\u01DC", "lv", 4},
        {"n\u00FC", "nv", 5},
        {"de", "de", 5},
        {"\u0144", "n", 2},
        {"\u1E3F", "m", 2},
        {"Zh\u014Dng", "Zhong", 1},
        {"zhong1", "zhong1", 5},
        {"", "", 5},
        {"lu\u0308\u0300", "lv", 4}, // the decomposed form of lǜ
        {"ma\u0304", "ma", 1},       // a + combining macron
        {"h\u01CEo", "hao", 3},
        {"\u00E0\u00E1", "aa", 2}, // the last mark decides
        {"\u00C1", "\u00C1", 5},   // upper-case marked letters are not in the table
        {"x\u00EA", "x\u00EA", 5}, // no entry for ê
    };
    for (const auto& c : cases) {
        const Syllable syllable = MandarinPinyinNormalizer::normalize(c.text);
        EXPECT_EQ(syllable, (Syllable{c.base, c.tone, false, false})) << c.text;
    }
}

TEST(MandarinPinyinNormalizer, DigitFormGivesBaseAndTone) {
    struct Case {
        std::string text;
        std::string base;
        int tone;
    };
    const Case cases[] = {
        {"zhong1", "zhong", 1},
        {"ZHONG1", "zhong", 1},
        {"l\u00FC4", "lv", 4},
        {"lv4", "lv", 4},
        {"ma5", "ma", 5},
        {"huar1", "huar", 1},
        {"LU\u0308"
         "3",
         "lv", 3},
    };
    for (const auto& c : cases) {
        const auto syllable = MandarinPinyinNormalizer::parseDigitForm(c.text);
        ASSERT_TRUE(syllable.has_value()) << c.text;
        EXPECT_EQ(*syllable, (Syllable{c.base, c.tone, false, false})) << c.text;
    }
}

TEST(MandarinPinyinNormalizer, DigitFormRefusesEverythingElse) {
    const std::string refused[] = {"",
                                   "5",
                                   "ma",
                                   "ma0",
                                   "ma6",
                                   "zh\u014Dng1",
                                   "lu:4",
                                   "xi'an1",
                                   " ma1",
                                   "ma1 ",
                                   "m1a1",
                                   "\uFF4D\uFF41"
                                   "1",
                                   "ma\uFF11"};
    for (const auto& text : refused)
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(text), std::nullopt) << text;
}

} // namespace
} // namespace corvenna
