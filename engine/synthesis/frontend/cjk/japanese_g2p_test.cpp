#include "engine/synthesis/frontend/cjk/japanese_g2p.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/error.h"
#include "testing/cjk_test_data.h"
#include "testing/failure_message.h"
#include "testing/mecab_test_dictionary.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::failureMessage;
using testing_support::TempDir;
using testing_support::writeFile;

class JapaneseG2PTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto source = testing_support::smallJapaneseDictionary();
        std::erase(source.words, "。,1,1,100,記号,。,。"); // 。 then comes as an unknown symbol
        source.compile(temp / "source", temp / "dic");
        writeFile(temp / "dic" / "ja_words.txt", "天気です\n");
    }
    TempDir temp;
};

TEST_F(JapaneseG2PTest, PhonemizesText) {
    JapaneseG2P g2p(temp / "dic");
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"今日は。", "kʲoː βa."},
        {"（テスト）", "«tesɨto»"},
        {"3時", "saɴ ʥi"},
        {"今日は天気です。", "kʲoː βa teŋkʲidesɨ."}, // 天気 and です are one listed word
        {"  今日 \n", "kʲoː"},
        {"「今日」は、USB", "“kʲoː” βa, USB"},
    };
    for (const auto& c : cases) {
        const std::string phonemes = g2p.phonemize(c.text);
        EXPECT_EQ(phonemes, c.expected) << c.text;
        EXPECT_EQ(phonemes.find("  "), std::string::npos);
        EXPECT_FALSE(phonemes.starts_with(' ') || phonemes.ends_with(' '));
    }
}

TEST_F(JapaneseG2PTest, FailsWithItsMessages) {
    JapaneseG2P g2p(temp / "dic");
    const std::string prefix = "KokoroAne input processing failed: ";
    EXPECT_EQ(failureMessage([&] { g2p.phonemize(""); }), prefix + "Japanese G2P received empty text.");
    EXPECT_EQ(failureMessage([&] { g2p.phonemize(" \n\u3000\t"); }),
              prefix + "Japanese G2P received empty text.");
    EXPECT_EQ(failureMessage([&] { g2p.phonemize("  αβ "); }),
              prefix + "Japanese G2P produced no phonemes for '  αβ '.");
    EXPECT_EQ(failureMessage([&] { g2p.phonemize("今日\xE3\x81"); }),
              prefix + "Japanese G2P received text that is not valid UTF-8 at byte 6.");
    EXPECT_EQ(g2p.phonemize("今日"), "kʲoː"); // still usable
}

TEST_F(JapaneseG2PTest, ConstructionNeedsEveryFile) {
    std::filesystem::remove(temp / "dic" / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P(temp / "dic"), platform::SystemError);
    writeFile(temp / "dic" / "ja_words.txt", "今日\n\xFF\n");
    EXPECT_THROW(JapaneseG2P(temp / "dic"), platform::SystemError);
    writeFile(temp / "dic" / "ja_words.txt", "今日\n");
    writeFile(temp / "dic" / "matrix.bin", "");
    EXPECT_EQ(failureMessage([&] { JapaneseG2P g2p(temp / "dic"); }),
              "KokoroAne model 'MeCab matrix.bin is truncated' not loaded. Call initialize() first.");
}

TEST(JapaneseG2PWordList, SplitsAtEveryNewline) {
    const auto words = JapaneseG2P::parseWordList("a\nb\vc\fd\re\r\nf\u0085g\u2028h\u2029 i \t\n\n   \nj");
    for (const char* word : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "", "j"})
        EXPECT_TRUE(words.contains(word)) << word;
    EXPECT_EQ(words.size(), 11u);
}

// The IPAdic-derived set that the build makes from Debian's mecab-ipadic.
TEST(JapaneseG2PRealSize, ReadsASentenceWithIpadic) {
    JapaneseG2P g2p(testing_support::cjkTestData("ipadic"));
    EXPECT_EQ(g2p.phonemize("今日は良い天気です。"), "kʲoː βa joi teŋkʲi desɨ.");
}

TEST(JapaneseG2PRealSize, LongAndOddTexts) {
    JapaneseG2P g2p(testing_support::cjkTestData("ipadic"));
    std::string katakana;
    for (int i = 0; i < 100'000; ++i)
        katakana += "カ";
    EXPECT_FALSE(g2p.phonemize(katakana).empty());
    std::string kanaThenSpaces;
    for (int i = 0; i < 15'000; ++i)
        kanaThenSpaces += "ア";
    kanaThenSpaces += std::string(15'000, ' ') + "。";
    EXPECT_FALSE(g2p.phonemize(kanaThenSpaces).empty());
    EXPECT_EQ(g2p.phonemize("Hello, 世界! 123"), "Hello, sekai! çakɯ ɲi ʥɨː saɴ");
    EXPECT_EQ(g2p.phonemize("。。。"), "...");
    EXPECT_EQ(g2p.phonemize("！？"), "!?");
    // An emoji is an unknown word of the default category, which the kana rules do not read.
    EXPECT_EQ(failureMessage([&] { g2p.phonemize("😀"); }),
              "KokoroAne input processing failed: Japanese G2P produced no phonemes for '😀'.");
}

} // namespace
} // namespace corvenna
