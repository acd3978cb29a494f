#include "engine/synthesis/frontend/cjk/mandarin_bopomofo_map.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(MandarinBopomofoMap, EncodesSyllables) {
    struct Case {
        std::string syllable;
        int tone;
        bool erhua;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"zhong", 1, false, "ㄓ中1"},   {"hua", 1, true, "ㄏ穵ㄦ1"},    {"nv", 3, false, "ㄋㄩ3"},
        {"er", 2, false, "ㄦ2"},        {"zi", 4, false, "ㄗㄭ4"},      {"si", 1, false, "ㄙㄭ1"},
        {"zhi", 1, false, "ㄓ十1"},     {"chi", 1, false, "ㄔ十1"},     {"shi", 4, false, "ㄕ十4"},
        {"ri", 4, false, "ㄖ十4"},      {"ji", 1, false, "ㄐㄧ1"},      {"qi", 2, false, "ㄑㄧ2"},
        {"xi", 3, false, "ㄒㄧ3"},      {"gui", 4, false, "ㄍ为4"},     {"dun", 1, false, "ㄉ文1"},
        {"niu", 2, false, "ㄋ又2"},     {"wei", 4, false, "为4"},       {"you", 3, false, "又3"},
        {"ju", 1, false, "ㄐㄩ1"},      {"lv", 4, false, "ㄌㄩ4"},      {"yu", 3, false, "ㄩ3"},
        {"jue", 2, false, "ㄐ月2"},     {"lve", 4, false, "ㄌ月4"},     {"yue", 4, false, "月4"},
        {"que", 4, false, "ㄑ月4"},     {"xuan", 1, false, "ㄒ元1"},    {"jun", 1, false, "ㄐ云1"},
        {"n", 5, false, "ㄋ5"},         {"m", 5, false, "ㄇ5"},         {"ma", 0, false, "ㄇㄚ"},
        {"ma", 6, false, "ㄇㄚ"},       {"ma", 5, false, "ㄇㄚ5"},      {"ma", 5, true, "ㄇㄚㄦ5"},
        {"yi", 1, false, "ㄧ1"},        {"wu", 3, false, "ㄨ3"},        {"", 1, false, std::nullopt},
        {"yo", 1, false, std::nullopt}, {"yv", 1, false, std::nullopt}, {"zhx", 1, false, std::nullopt},
        {"A", 1, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MandarinBopomofoMap::encode(c.syllable, c.tone, c.erhua), c.expected)
            << c.syllable << c.tone;
}

TEST(MandarinBopomofoMap, ZeroInitialSpellingsAndTheSibilantI) {
    EXPECT_EQ(MandarinBopomofoMap::normalizePinyinForLookup("yuan"), "van");
    EXPECT_EQ(MandarinBopomofoMap::normalizePinyinForLookup("weng"), "ueng");
    EXPECT_EQ(MandarinBopomofoMap::normalizePinyinForLookup("yo"), "yo");
    EXPECT_EQ(MandarinBopomofoMap::normalizePinyinForLookup("zhong"), "zhong");
    struct Case {
        std::string initial;
        std::string final;
        std::string expected;
    };
    const Case cases[] = {{"z", "i", "ii"},   {"c", "i", "ii"},   {"s", "i", "ii"},  {"zh", "i", "iii"},
                          {"ch", "i", "iii"}, {"sh", "i", "iii"}, {"r", "i", "iii"}, {"j", "i", "i"},
                          {"", "i", "i"},     {"z", "ia", "ia"}};
    for (auto c : cases) {
        MandarinBopomofoMap::sibilantIFix(c.initial, c.final);
        EXPECT_EQ(c.final, c.expected) << c.initial;
    }
}

TEST(MandarinBopomofoMap, TablesHaveTheirSizes) {
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
    EXPECT_TRUE(MandarinBopomofoMap::allowedPunctuation().contains(" "));
    EXPECT_TRUE(MandarinBopomofoMap::allowedPunctuation().contains("\u2026"));
    EXPECT_FALSE(MandarinBopomofoMap::allowedPunctuation().contains("\u3002"));
}

} // namespace
} // namespace corvenna
