#include "engine/synthesis/frontend/european/french_phonology.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

TEST(FrenchPhonemeMapping, FindsTheStressedVowel) {
    struct Case {
        std::string phonemes;
        std::int64_t index;
    };
    const Case cases[] = {{"ʒə", 1}, {"pʁəmjɛʁ", 5}, {"kɔtə", 1}, {"pst", -1}, {"", -1}, {"əə", 0}, {"a", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(FrenchPhonology::lastVowelIndex(unicode::scalars(c.phonemes)), c.index) << c.phonemes;
}

TEST(FrenchPhonemeMapping, RewritesGeneralIpaWithTheWrittenWord) {
    struct Case {
        std::string phonemes;
        std::string word;
        std::string rewritten;
    };
    const Case cases[] = {
        {"ɡʁɑ̃", "", "ɡʁɑ̃"},
        {"gʁa\u203F\u02BC", "", "ɡʁa"},
        {"pɥi", "", "pyi"},
        {"apsɑ̃", "absent", "absɑ̃"},
        {"aptə", "apte", "aptə"},
        {"dpyi", "depuis", "dəpyi"},
        {"dpɥi", "depuis", "dəpyi"},
        {"bʁəf", "bref", "bʁəf"},
        {"dsy", "dessus", "dsy"},
        {"bel", "belle", "bɛl"},
        {"teʁ", "terre", "tɛʁ"},
        {"pœpl", "peuple", "pøpl"},
        {"œvʁ", "œuvre", "œvʁ"},
        {"œf", "oeuf", "œf"},
        {"œ̃bɔ̃", "", "œ̃bɔ̃"},
        {"ɔʁɑ̃ʒ", "orange", "oʁɑ̃ʒ"},
        {"kɔlɛʒ", "collège", "kɔlɛʒ"},
        {"pɔʁt", "porte", "pɔʁt"},
        {"samədi", "samedi", "samdi"},
        {"samədi", "", "samdi"},
        {"abəd", "", "abəd"},
        {"ɡaɲe", "gagner", "ɡanje"},
        {"baɲ", "bagne", "banj"},
        {"liɲ", "ligne", "liɲ"},
        {"ublije", "oublier", "ublie"},
        {"syʁ", "sûr", "syːʁ"},
        {"ʁol", "rôle", "ʁoːl"},
        {"kɔt", "côte", "kɔt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrenchPhonology::mapToEspeak(c.phonemes, c.word), c.rewritten)
            << c.phonemes << " / " << c.word;
}

TEST(FrenchPhonemeMapping, CollectsGroupOneOfEveryMatch) {
    EXPECT_EQ(FrenchPhonology::allMatches("e(ll|ss)", "elle esse et"),
              (std::vector<std::string>{"ll", "ss"}));
    EXPECT_EQ(FrenchPhonology::allMatches("a|(b)", "ab"), std::vector<std::string>{"b"});
    EXPECT_TRUE(FrenchPhonology::allMatches("(", "(").empty());
}

} // namespace
} // namespace corvenna
