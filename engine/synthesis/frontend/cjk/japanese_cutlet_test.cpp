#include "engine/synthesis/frontend/cjk/japanese_cutlet.h"
#include "engine/synthesis/frontend/cjk/japanese_kana_table.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using JapaneseCutlet::Token;
using JapaneseCutlet::Word;

TEST(JapaneseCutlet, NormalizesBeforeTokenization) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"1〜3", " いちから さん"},
        {"1～3", " いちから さん"},
        {"〜a", "〜a"},
        {"ラーメン", "ラーメン"},
        {"２０２４", " にせんにじゅうよん"},
        {"第3章", "第 さん章"},
        {"ㇰ", "ク"},
        {"ｶﾞｷﾞ", "ガギ"},
        {"（テスト）", "(テスト)"},
        {"1,000", " いち, ゼロ"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JapaneseCutlet::normalize(c.text), c.expected) << c.text;
}

TEST(JapaneseCutlet, FoldsHalfWidthForms) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ｶﾞｷﾞ", "ガギ"},     {"ガギ。テスト", "ガギ。テスト"},
        {"～5", "〜5"},       {"～a", "～a"},
        {"ﾃｽﾄ｡", "テスト。"}, {"a～", "a～"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(c.text), c.expected) << c.text;
}

TEST(JapaneseCutlet, KatakanaBecomesHiragana) {
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ァラーメンヶヽヾヷヺ"), "ぁらーめんゖヽヾヷヺ");
}

TEST(JapaneseCutlet, MapsKanaInContext) {
    struct Case {
        std::string hira;
        std::string phonemes;
    };
    const Case cases[] = {
        {"きゃ", "kʲa"},        {"みぇ", "mʲe"},      {"かっぱ", "kaʔpa"}, {"かっ", "kaʔ"},
        {"っゃ", ""},           {"んぱ", "mpa"},      {"んか", "ŋka"},     {"んに", "ɲɲi"},
        {"んち", "ɲʨi"},        {"んた", "nta"},      {"んあ", "ɴa"},      {"かん", "kaɴ"},
        {"らーめん", "ɾaːmeɴ"}, {"こゝろ", "kokoɾo"}, {"ほゞ", "hobo"},    {"ゝか", "ka"},
        {"ひと々", "çito"},     {"ちぇ", "ʨe"},       {"が", "ɡa"},        {"か\u3099", "ɡa"},
        {"\u309Aか", "ka"},     {"ゃ", ""},           {"ー", "ː"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JapaneseCutlet::romajiWord(Word{"語", c.hira, 6}), c.phonemes) << c.hira;
    EXPECT_EQ(JapaneseKanaTable::kanaTable().size(), 189u);
}

TEST(JapaneseCutlet, WordsByCategory) {
    struct Case {
        Word word;
        std::string phonemes;
    };
    const Case cases[] = {
        {{"USB", "ゆーえすびー", 6}, "USB"},
        {{"USB", "", 7}, "USB"},
        {{"", "か", 6}, ""},
        {{"。", "", 3}, "."},
        {{"「x」", "", 3}, "“x”"},
        {{"テスト", "てすと", 7}, ""},
        {{"漢", "かん", 2}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JapaneseCutlet::romajiWord(c.word), c.phonemes) << c.word.surface;
}

TEST(JapaneseCutlet, TokensAndTheirSpacing) {
    const CanonicalTextSet none;
    EXPECT_EQ(JapaneseCutlet::romajiTokens({{"今日", "きょー", 6}, {"は", "わ", 6}, {"。", "", 3}}, none),
              (std::vector<Token>{{"kʲoː", true}, {"βa", false}, {".", true}}));
    EXPECT_EQ(JapaneseCutlet::romajiTokens({{"言", "いう", 6}, {"「", "", 3}, {"か", "か", 6}, {"」", "", 3}},
                                           none),
              (std::vector<Token>{{"iɯ", true}, {"“", false}, {"ka", false}, {"”", true}}));
    EXPECT_EQ(JapaneseCutlet::romajiTokens({{"・", "", 3}, {"っ", "", 3}}, none),
              (std::vector<Token>{{" ", false}, {"", true}}));
}

TEST(JapaneseCutlet, ListedWordsJoin) {
    const CanonicalTextSet listed{"東京都", "東京", "都庁"};
    const std::vector<Word> words{
        {"東", "ひがし", 6}, {"京", "きょう", 6}, {"都", "と", 6}, {"庁", "ちょう", 6}};
    EXPECT_EQ(JapaneseCutlet::romajiTokens(words, listed),
              (std::vector<Token>{{"çiɡaɕikʲoɯto", true}, {"ʨoɯ", true}}));
    // Only consecutive words of one category join.
    const std::vector<Word> mixed{{"東", "ひがし", 6}, {"京", "きょう", 7}};
    EXPECT_EQ(JapaneseCutlet::romajiTokens(mixed, listed).size(), 2u);
}

TEST(JapaneseCutlet, SpacesAroundTheGlottalStop) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a ʔ b", "aʔb"}, {"a, ʔb", "a, ʔb"}, {"aʔ «b»", "aʔ «b»"}, {"ʔ a", "ʔa"},    {" ʔa", " ʔa"},
        {"aʔ ", "aʔ"},    {"a ʔ", "aʔ"},      {"a b", "a b"},       {"a. ʔ", "a. ʔ"}, {"ʔ “a", "ʔ “a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(c.text), c.expected) << c.text;
}

} // namespace
} // namespace corvenna
