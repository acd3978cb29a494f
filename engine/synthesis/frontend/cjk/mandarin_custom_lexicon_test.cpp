#include "engine/synthesis/frontend/cjk/mandarin_custom_lexicon.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/error.h"
#include "platform/unicode.h"
#include "testing/temp_dir.h"

#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Lexicon = MandarinCustomLexicon;
using Token = MandarinCustomLexicon::Token;
using MandarinPinyinNormalizer::Syllable;

std::string failureOf(const std::function<void()>& build) {
    try {
        build();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return error.what();
    }
    return "(no failure)";
}

const std::string prefix = "KokoroAne input processing failed: MandarinCustomLexicon: ";

TEST(MandarinCustomLexicon, ParsesWordsAndTokens) {
    const Lexicon lexicon = Lexicon::parse("# readings\n\n重庆\tchong2   qing4\n  中 @ㄓ中1 zhong1\n");
    EXPECT_EQ(lexicon.count(), 2u);
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(*lexicon.entries().find("重庆"),
              (Lexicon::Tokens{Token::syllable(Syllable{"chong", 2, false, false}),
                               Token::syllable(Syllable{"qing", 4, false, false})}));
    EXPECT_EQ(
        *lexicon.entries().find("中"),
        (Lexicon::Tokens{Token::bopomofo("ㄓ中1"), Token::syllable(Syllable{"zhong", 1, false, false})}));
}

TEST(MandarinCustomLexicon, CommentsAndBlankLinesGiveAnEmptyLexicon) {
    const Lexicon lexicon = Lexicon::parse("# nothing here\n\n   \n\t# indented comment\n");
    EXPECT_TRUE(lexicon.isEmpty());
    EXPECT_EQ(lexicon.maxKeyCharCount(), 0);
    EXPECT_EQ(lexicon, Lexicon::empty());
}

TEST(MandarinCustomLexicon, ReportsEveryKindOfBadEntry) {
    struct Case {
        std::string name;
        std::function<void()> build;
        std::string message;
    };
    const Case cases[] = {
        {"word only", [] { Lexicon::parse("中国 zhong1 guo2\n  北京  \n"); }, "line 2 has no tokens: '北京'"},
        {"duplicate", [] { Lexicon::parse("中 zhong1\n\n中 zhong4\n"); }, "duplicate word '中' on line 3"},
        {"duplicate after a bad token", [] { Lexicon::parse("中 zz9\n中 zhong4\n"); },
         "duplicate word '中' on line 2"},
        {"duplicate spelled another way", [] { Lexicon::parse("\u00E9 e2\ne\u0301 e4\n"); },
         "duplicate word 'e\u0301' on line 2"},
        {"comment field", [] { Lexicon::parse("中 zhong1 # note\n"); },
         "'中' has invalid pinyin token '#' (expected base+tone-digit, e.g. 'zi4')"},
        {"carriage returns", [] { Lexicon::parse("中 zhong1\r\n国 guo2\r\n"); },
         "'中' has invalid pinyin token '国' (expected base+tone-digit, e.g. 'zi4')"},
        {"no encoding", [] { Lexicon::parse("哟 yo1\n"); },
         "'哟' token 'yo1' parsed but MandarinBopomofoMap can't encode it"},
        {"bare @", [] { Lexicon::parse("中 @\n"); }, "'中' has a bare '@' token"},
        {"Latin letter in bopomofo", [] { Lexicon::parse("中 @ㄓa1\n"); },
         "'中' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"digit 6 in bopomofo", [] { Lexicon::parse("中 @ㄓ中6\n"); },
         "'中' bopomofo token contains char '6' that is not in the v1.1-zh vocab"},
        {"empty word",
         [] {
             Lexicon::fromTokenTexts({{"", {"a1"}}});
         },
         "empty word"},
        {"no tokens",
         [] {
             Lexicon::fromTokenTexts({{"中", {}}});
         },
         "'中' has no tokens"},
        {"empty token",
         [] {
             Lexicon::fromTokenTexts({{"中", {"zhong1", ""}}});
         },
         "'中' has an empty token"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.build), prefix + c.message) << c.name;
}

TEST(MandarinCustomLexicon, BopomofoTokensMayUseTheWholeVocabulary) {
    const Lexicon lexicon = Lexicon::fromTokenTexts(
        {{"甲", {"@ㄅㄆㄇㄈㄉㄊㄋㄌㄍㄎㄏㄐㄑㄒㄓㄔㄕㄖㄗㄘㄙ"}},
         {"乙", {"@ㄚㄛㄜㄝㄞㄟㄠㄡㄢㄣㄤㄥㄦㄧㄨㄩㄭ十月压言阳要阴应用又中穵外万王为文瓮我元云"}},
         {"丙", {"@12345;:,.!?/—…\"()“” "}}});
    EXPECT_EQ(lexicon.count(), 3u);
}

TEST(MandarinCustomLexicon, LongestMatchWins) {
    const Lexicon lexicon = Lexicon::fromTokenTexts({{"中", {"zhong1"}}, {"中国", {"zhong1", "guo2"}}});
    const auto text = platform::unicode::characters("中国人中文");
    const auto first = lexicon.longestMatch(text, 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->length, 2);
    EXPECT_EQ(first->tokens->size(), 2u);
    EXPECT_EQ(lexicon.longestMatch(text, 3)->length, 1);
    EXPECT_EQ(lexicon.longestMatch(text, 2), std::nullopt);
    EXPECT_EQ(lexicon.longestMatch(text, 5), std::nullopt);
    EXPECT_EQ(lexicon.longestMatch(text, 99), std::nullopt);
    EXPECT_EQ(Lexicon::empty().longestMatch(text, 0), std::nullopt);
}

TEST(MandarinCustomLexicon, MergingKeepsTheOthersTokens) {
    const Lexicon a = Lexicon::fromTokenTexts({{"中", {"zhong1"}}, {"重庆", {"chong2", "qing4"}}});
    const Lexicon b =
        Lexicon::fromTokenTexts({{"中", {"zhong4"}}, {"中华人民", {"zhong1", "hua2", "ren2", "min2"}}});
    EXPECT_EQ(a.merged(a), a);
    const Lexicon both = a.merged(b);
    EXPECT_EQ(both.count(), 3u);
    EXPECT_EQ(both.maxKeyCharCount(), 4);
    EXPECT_EQ(*both.entries().find("中"),
              (Lexicon::Tokens{Token::syllable(Syllable{"zhong", 4, false, false})}));
    EXPECT_EQ(a.count(), 2u);
    EXPECT_NE(a, both);
}

TEST(MandarinCustomLexicon, LoadsFiles) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "lexicon.txt", "重庆 chong2 qing4\n");
    EXPECT_EQ(Lexicon::load(dir / "lexicon.txt").count(), 1u);
    testing_support::writeFile(dir / "bad.txt", "重庆 chong2 \xFF\n");
    EXPECT_EQ(failureOf([&] { Lexicon::load(dir / "bad.txt"); }),
              prefix + "file is not valid UTF-8 at " + (dir / "bad.txt").string());
    EXPECT_THROW(Lexicon::load(dir / "missing.txt"), platform::SystemError);
}

} // namespace
} // namespace corvenna
