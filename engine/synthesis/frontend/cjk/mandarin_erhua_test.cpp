#include "engine/synthesis/frontend/cjk/mandarin_erhua.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <random>

namespace corvenna {
namespace {

using MandarinPinyinNormalizer::Syllable;

std::vector<std::string_view> chars(const std::string& text) {
    return platform::unicode::characters(text);
}

TEST(MandarinErhua, DecidesSuffixesByTheWordLists) {
    struct Case {
        std::string word;
        std::string preceding;
        bool expected;
    };
    const Case cases[] = {
        {"儿", "花", false},                                                  // 花儿 is in notErhua
        {"儿", "小院", true},                                                 // 小院儿 is in mustErhua
        {"儿", "玩", true},                                                   // neither list
        {"儿", "", false},                                                    // nothing before it
        {"兒", "花", false},                                                  // 兒 counts as 儿
        {"女儿", "", false},       {"玩儿", "", true}, {"婴幼儿", "", false}, // the whole text
        {"小婴幼儿", "", false},                                              // its suffix of 3
        {"大女儿", "", false},                                                // its suffix of 2
        {"媳妇儿", "", true},      {"", "", false},    {"花", "", false},     // no 儿 at the end
        {"儿", "我们的花", false}, // only the last two preceding characters count: 的花儿 ends in 花儿
    };
    for (const auto& c : cases)
        EXPECT_EQ(MandarinErhua::isSuffix(chars(c.word), chars(c.preceding)), c.expected)
            << c.word << " after " << c.preceding;
}

Syllable syl(std::string base, int tone, bool suffix = false) {
    return Syllable{std::move(base), tone, false, suffix};
}

TEST(MandarinErhua, MergesSuffixesIntoTheSyllableBefore) {
    std::vector<Syllable> list{syl("wan", 2), syl("er", 2, true)};
    MandarinErhua::merge(list);
    EXPECT_EQ(list, (std::vector<Syllable>{{"wan", 2, true, false}}));

    std::vector<Syllable> alone{syl("er", 2, true)};
    MandarinErhua::merge(alone);
    EXPECT_EQ(alone, (std::vector<Syllable>{syl("er", 2, true)}));

    std::vector<Syllable> afterEr{syl("er", 4), syl("er", 2, true)};
    MandarinErhua::merge(afterEr);
    EXPECT_EQ(afterEr, (std::vector<Syllable>{syl("er", 4), syl("er", 2, true)}));

    std::vector<Syllable> notMarked{syl("nv", 3), syl("er", 2)};
    MandarinErhua::merge(notMarked);
    EXPECT_EQ(notMarked.size(), 2u);

    std::vector<Syllable> emptyBase{syl("", 5), syl("er", 2, true)};
    MandarinErhua::merge(emptyBase);
    EXPECT_EQ(emptyBase.size(), 2u);
}

// The walk from the last syllable back to the second, removing each folded suffix as it goes.
void mergeByWalkingBack(std::vector<Syllable>& syllables) {
    if (syllables.size() < 2)
        return;
    for (std::size_t i = syllables.size() - 1; i >= 1; --i) {
        if (syllables[i].base == "er" && syllables[i].isErhuaSuffix && !syllables[i - 1].base.empty() &&
            syllables[i - 1].base != "er") {
            syllables[i - 1].erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

TEST(MandarinErhua, OnePassMergeEqualsTheWalkFromTheBack) {
    std::mt19937 random(20240611);
    const std::string bases[] = {"er", "er", "hua", "", "wan"};
    for (int round = 0; round < 2000; ++round) {
        std::vector<Syllable> list;
        const int count = static_cast<int>(random() % 8);
        for (int i = 0; i < count; ++i)
            list.push_back(syl(bases[random() % 5], 1 + static_cast<int>(random() % 5), random() % 2 == 0));
        auto expected = list;
        mergeByWalkingBack(expected);
        MandarinErhua::merge(list);
        ASSERT_EQ(list, expected) << "round " << round;
    }
}

} // namespace
} // namespace corvenna
