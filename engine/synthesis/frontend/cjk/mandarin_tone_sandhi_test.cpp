#include "engine/synthesis/frontend/cjk/mandarin_tone_sandhi.h"
#include "engine/synthesis/frontend/cjk/mandarin_tone_sandhi_pos.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using MandarinPinyinNormalizer::Syllable;
using Range = MandarinToneSandhiPOS::WordRange;

struct Toned {
    std::string base;
    int tone;
};

std::vector<Syllable> syllables(const std::vector<Toned>& list) {
    std::vector<Syllable> out;
    for (const auto& [base, tone] : list)
        out.push_back(Syllable{base, tone, false, false});
    return out;
}

std::vector<int> tones(const std::vector<Syllable>& list) {
    std::vector<int> out;
    for (const auto& syllable : list)
        out.push_back(syllable.tone);
    return out;
}

TEST(MandarinToneSandhi, PlainVariantTones) {
    struct Case {
        std::vector<Toned> input;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{{"bu", 4}, {"shi", 4}}, {2, 4}},
        {{{"bu", 4}, {"chi", 1}}, {4, 1}},
        {{{"yi", 1}, {"tian", 1}}, {4, 1}},
        {{{"yi", 1}, {"nian", 2}}, {4, 2}},
        {{{"yi", 1}, {"qi", 3}}, {4, 3}},
        {{{"yi", 1}, {"ge", 4}}, {2, 4}},
        {{{"yi", 1}, {"de", 5}}, {1, 5}},
        {{{"yi", 4}, {"ge", 4}}, {4, 4}}, // a yi already changed stays
        {{{"yi", 2}, {"tian", 1}}, {2, 1}},
        {{{"shi", 4}, {"bu", 4}}, {4, 4}}, // bu last is never changed
        {{{"ta", 1}, {"yi", 1}}, {1, 1}},  // nor yi
        {{{"ni", 3}, {"hao", 3}}, {2, 3}},
        {{{"wo", 3}, {"ye", 3}, {"hao", 3}}, {2, 2, 3}},
        {{{"wo", 3}, {"shuo", 1}, {"ni", 3}, {"hao", 3}}, {3, 1, 2, 3}},
        {{{"hao", 3}}, {3}},
        {{}, {}},
        {{{"shi", 4}, {"bu", 4}, {"shi", 4}}, {4, 2, 4}},
        {{{"Bu", 4}, {"shi", 4}}, {4, 4}},               // bases compare exactly
        {{{"yi", 1}, {"bu", 4}, {"yao", 4}}, {2, 2, 4}}, // yi decides on bu's tone from before the pass
    };
    for (const auto& c : cases) {
        auto list = syllables(c.input);
        MandarinToneSandhi::apply(list);
        EXPECT_EQ(tones(list), c.expected);
    }
}

TEST(MandarinToneSandhi, PartOfSpeechVariantTones) {
    struct Case {
        std::vector<Toned> input;
        std::vector<Range> words;
        std::vector<std::string> tags;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{{"shi", 4}, {"bu", 4}, {"shi", 4}}, {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, {4, 4, 4}},
        {{{"bu", 4}, {"shi", 4}}, {{0, 2}}, {"v"}, {2, 4}},
        {{{"yi", 1}, {"ge", 4}}, {{0, 1}, {1, 2}}, {"m", "q"}, {1, 4}},
        {{{"yi", 1}, {"ge", 4}}, {{0, 1}, {1, 2}}, {"d", "q"}, {2, 4}},
        {{{"yi", 1}, {"ge", 4}}, {{0, 2}}, {"m"}, {2, 4}},
        {{{"a", 3}, {"b", 3}, {"c", 3}}, {{0, 2}, {2, 3}}, {"n", "n"}, {2, 2, 3}},
        {{{"a", 3}, {"b", 3}, {"c", 3}}, {{0, 1}, {1, 3}}, {"n", "n"}, {3, 2, 3}},
        {{{"hao", 3}}, {{5, 9}}, {}, {3}},
        {{}, {}, {"m"}, {}},
        // Clamped ranges and missing tags: a word past the end covers nothing, an untagged "yi" follows the
        // table.
        {{{"yi", 1}, {"ge", 4}}, {{0, 1}, {1, 7}, {9, 12}}, {}, {2, 4}},
        {{{"ni", 3}, {"hao", 3}}, {{-3, 1}, {1, 2}}, {"r"}, {2, 3}},
    };
    for (const auto& c : cases) {
        auto list = syllables(c.input);
        MandarinToneSandhiPOS::apply(list, c.words, c.tags);
        EXPECT_EQ(tones(list), c.expected);
    }
}

TEST(MandarinToneSandhi, OnlyTonesChange) {
    std::vector<Syllable> list{{"ni", 3, true, false}, {"er", 3, false, true}};
    MandarinToneSandhi::apply(list);
    EXPECT_EQ(list, (std::vector<Syllable>{{"ni", 2, true, false}, {"er", 3, false, true}}));
}

} // namespace
} // namespace corvenna
