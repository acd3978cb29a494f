#include "engine/synthesis/frontend/european/spanish_g2p.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using SpanishG2P::Stress;

TEST(SpanishWordRules, PhonemizesWordsWithPrimaryStress) {
    struct Case {
        std::string word;
        std::string phonemes;
    };
    const Case cases[] = {
        {"cuidado", "kwidˈado"},
        {"muy", "mˈuj"},
        {"hoy", "ˈoɪ"},
        {"ley", "lˈA"},
        {"aire", "ˈIɾe"},
        {"cuento", "kwˈɛnto"},
        {"tienda", "tjˈɛnda"},
        {"tren", "tɾˈen"},
        {"tiempo", "tjˈempo"},
        {"rápidamente", "rˈapidamˈente"},
        {"prohibir", "pɾˌoibˈiɾ"},
        {"pst", "pst"},
        {"camping", "kampˈiŋ"},
        {"guerra", "ɡˈera"},
        {"pingüino", "pinɡwˈino"},
        {"quien", "kjˈen"},
        {"llave", "ʎˈabe"},
        {"", ""},
        {"Casa", "kˈasa"},
        {"causa", "kˈWsa"},
        {"euro", "ˈeʊɾo"},
        {"fácil", "fˈaθil"},
        {"xilófono", "ksilˈofono"},
        {"chico", "ʧˈiko"},
        {"jamón", "xamˈon"},
        {"niño", "nˈiɲo"},
        {"zapato", "θapˈato"},
        {"ça", "kˈa"},
        {"straße", "stɾˈae"},
        {"honra", "ˈonra"},
        {"alrededor", "ˌalrededˈoɾ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpanishG2P::phonemizeWord(c.word, Stress::primary), c.phonemes) << c.word;
}

TEST(SpanishWordRules, SecondaryAndNoStress) {
    EXPECT_EQ(SpanishG2P::phonemizeWord("para", Stress::secondary), "pˌaɾa");
    EXPECT_EQ(SpanishG2P::phonemizeWord("para", Stress::none), "paɾa");
    EXPECT_EQ(SpanishG2P::phonemizeWord("rápidamente", Stress::secondary), "rˌapidamente")
        << "the adverb rule only with primary stress";
    EXPECT_EQ(SpanishG2P::phonemizeWord("prohibir", Stress::secondary), "pɾoibˌiɾ");
}

TEST(SpanishWordRules, FoldsForeignLetters) {
    EXPECT_EQ(SpanishG2P::foldForeign("ça"), "ca");
    EXPECT_EQ(SpanishG2P::foldForeign("à"), "a");
    EXPECT_EQ(SpanishG2P::foldForeign("\xC3\xB8"), "");
    EXPECT_EQ(SpanishG2P::foldForeign("\xC3\x9F"), "");
    EXPECT_EQ(SpanishG2P::foldForeign("Ab"), "b");
    EXPECT_EQ(SpanishG2P::foldForeign("ñandú"), "ñandú");
}

TEST(SpanishWordRules, BuildsSyllables) {
    std::vector<std::string_view> letters{"p", "r", "o", "h", "i", "b", "i", "r"};
    auto segments = SpanishG2P::segment(letters);
    const auto syllables = SpanishG2P::syllabify(segments);
    ASSERT_TRUE(syllables.has_value());
    ASSERT_EQ(syllables->size(), 3u);
    EXPECT_EQ((*syllables)[0].onset, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ((*syllables)[1].onset, (std::vector<std::size_t>{3})) << "the empty phone of a medial h";
    EXPECT_EQ((*syllables)[2].coda, (std::vector<std::size_t>{7}));
    std::vector<SpanishG2P::Segment> none{{"p", SpanishG2P::SegmentKind::consonant, false}};
    EXPECT_FALSE(SpanishG2P::syllabify(none).has_value());
}

} // namespace
} // namespace corvenna
