#include "engine/synthesis/luxtts/luxtts_g2p.h"
#include "testing/luxtts_g2p_files.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using testing_support::TempDir;

// Pronunciations that show which word and which variant was taken (fields: mid, final, unstr, vowel, pause,
// start, rvar).
constexpr std::string_view kLexicon = "hello\thəlˈoʊ\n"
                                      "world\twˈɜːld\n"
                                      "yes\tjˈɛs\n"
                                      "no\tnˈoʊ\n"
                                      "wow\twˈaʊ\n"
                                      "well\twˈɛl\n"
                                      "we\twˈiː\t\t\t\twˈiːP\n"
                                      "all\tˈɔːl\t\t\t\tˈɔːlP\n"
                                      "agree\tɐɡɹˈiː\n"
                                      "a\tˈɑ\n"
                                      "b\tbˈiː\n"
                                      "c\tsˈiː\n"
                                      "na\tnˈɑ\n"
                                      "ve\tvˈeɪ\n"
                                      "don't\tdˈoʊnt\n"
                                      "three\tθɹˈiː\n"
                                      "point\tpˈɔɪnt\n"
                                      "five\tfˈaɪv\n";
constexpr std::string_view kAux =
    R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"i": "ˈaɪ", "x": "ˈɛks"}})";

class LuxTtsG2pText : public testing::Test {
protected:
    LuxTtsG2p g2p() const {
        const auto [lexicon, aux] = testing_support::writeLuxTtsG2pFiles(temp_ / "g2p", kLexicon, kAux);
        return LuxTtsG2p(lexicon, aux);
    }
    TempDir temp_;
};

TEST_F(LuxTtsG2pText, RawTokensInScalars) {
    using T = LuxTtsG2p::RawToken;
    EXPECT_EQ(LuxTtsG2p::rawTokens("don't 'em 42x"),
              (std::vector<T>{{"don't", 0, 5}, {"'", 6, 7}, {"em", 7, 9}, {"42", 10, 12}, {"x", 12, 13}}));
    EXPECT_EQ(LuxTtsG2p::rawTokens("naïve"), (std::vector<T>{{"na", 0, 2}, {"ï", 2, 3}, {"ve", 3, 5}}));
    EXPECT_EQ(LuxTtsG2p::rawTokens(" \n\t"), std::vector<T>{});
    EXPECT_EQ(LuxTtsG2p::rawTokens("a-b…"),
              (std::vector<T>{{"a", 0, 1}, {"-", 1, 2}, {"b", 2, 3}, {"…", 3, 4}}));
}

TEST_F(LuxTtsG2pText, ClausesAndTheirPunctuation) {
    const auto converter = g2p();
    struct Case {
        std::string text;
        std::string phonemes;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Hello, world.", "həlˈoʊ, wˈɜːld."},
        {"Yes.No", "jˈɛs dˈɑːt nˈoʊ"},
        {"Yes. No", "jˈɛs.nˈoʊ"},
        {"Yes!No", "jˈɛs ˈɛkskləmˌeɪʃən nˈoʊ"},
        {"Yes,No", "jˈɛs nˈoʊ"},
        {"Yes?No", "jˈɛsnˈoʊ"},
        {"Yes;No", "jˈɛs; nˈoʊ"},
        {"Yes—no – yes", "jˈɛs; nˈoʊ; jˈɛs"},
        {"Wow!", "wˈaʊ!"},
        {"well… yes", "wˈɛljˈɛs"},
        {"a-b-c", "ˈɑbˈiːsˈiː"},
        {"a - b", "ˈɑ bˈiː"},
        {"we (all) agree", "wˈiːP ˈɔːlP ɐɡɹˈiː"},
        {"(we) agree", "wˈiːP ɐɡɹˈiː"},
        {"naïve", "nˈɑ ˈ vˈeɪ"}, // "ï" is a word of its own, spelled without a letter name
        {"don't", "dˈoʊnt"},
        {",,, ...", ", ,"}, // the middle comma touches both neighbours
        {"   hello   ", "həlˈoʊ"},
        {"@#$ %", ""},
        {"3.5", "θɹˈiː pˈɔɪnt fˈaɪv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converter.phonemize(c.text), c.phonemes) << c.text;
}

TEST_F(LuxTtsG2pText, PhonemizeIsNormaliseThenPhonemizeNormalized) {
    const auto converter = g2p();
    EXPECT_EQ(converter.phonemize("Yes\u3002 No\uFF01"), converter.phonemizeNormalized("Yes. No!"));
    // Without the normaliser digits stay digit words, which no lexicon entry or letter name pronounces.
    EXPECT_EQ(converter.phonemizeNormalized("3.5"), "dˈɑːt");
}

TEST_F(LuxTtsG2pText, LongAndUnusualTextNeverFails) {
    const auto converter = g2p();
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "hello, 😀 world… ";
    const auto phonemes = converter.phonemize(text);
    EXPECT_EQ(phonemes.substr(0, std::string("həlˈoʊ, wˈɜːld").size()), "həlˈoʊ, wˈɜːld");
    EXPECT_EQ(phonemes.find("  "), std::string::npos);
    EXPECT_EQ(converter.phonemize("\xff\xfe"), ""); // bytes that are not UTF-8 read as replacement characters
}

} // namespace
} // namespace corvenna
