#include "engine/asr/multilingual/nemotron_multilingual_tokenizer.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

class NemotronMultilingualTokenizerTest : public ::testing::Test {
protected:
    NemotronMultilingualTokenizerTest() {
        testing_support::writeFile(dir_ / "tokenizer.json", R"({"0": "▁hello", "1": "▁", "2": "▁world",
            "3": "<fr>", "4": "<en>", "5": "<>", "6": "ab", "7": "<EN", "8": "▁x▁"})");
    }
    NemotronMultilingualTokenizer make(std::set<std::int64_t> tags = {3, 4, 5, 99}) {
        return NemotronMultilingualTokenizer(dir_ / "tokenizer.json", std::move(tags));
    }
    testing_support::TempDir dir_;
};

TEST_F(NemotronMultilingualTokenizerTest, TagsNeverReachTheTextAndTheFirstOneDecides) {
    const auto tokenizer = make();
    struct Case {
        std::vector<std::int64_t> ids;
        NemotronMultilingualDecoded expected;
    };
    const std::vector<Case> cases{
        {{3, 0, 4, 2}, {"hello world", "fr"}},
        {{99, 4, 0}, {"hello", "en"}},    // a tag without a piece decides nothing
        {{0, 1, 2}, {"hello world", {}}}, // the doubled space collapses
        {{1, 0, 1}, {"hello", {}}},       // no leading or trailing space
        {{}, {"", {}}},
        {{5, 0}, {"hello", ""}},
        {{8, 8}, {"x x", {}}},
        {{1000, 6}, {"ab", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids));
        EXPECT_EQ(tokenizer.decode(c.ids), c.expected);
    }
}

TEST_F(NemotronMultilingualTokenizerTest, TagIdsOfLanguages) {
    const auto tokenizer = make();
    EXPECT_EQ(tokenizer.langTagTokenId("fr"), 3);
    EXPECT_EQ(tokenizer.langTagTokenId("en"), 4);
    EXPECT_EQ(tokenizer.langTagTokenId("EN"), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenId("de"), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenId(" en"), std::nullopt);
    EXPECT_EQ(make({3}).langTagTokenId("en"), std::nullopt); // not a tag of this model
}

TEST_F(NemotronMultilingualTokenizerTest, PiecesAndBrackets) {
    const auto tokenizer = make();
    EXPECT_EQ(tokenizer.rawToken(0), "▁hello");
    EXPECT_EQ(tokenizer.rawToken(42), std::nullopt);
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<en>"), "en");
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<>"), "");
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<EN"), "<EN");
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(">"), ">");
    EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<"), "<");
}

TEST_F(NemotronMultilingualTokenizerTest, AnUnreadableVocabularyIsAnError) {
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(dir_ / "missing.json", {}));
    testing_support::writeFile(dir_ / "array.json", "[1, 2]");
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(dir_ / "array.json", {}));
}

} // namespace
} // namespace corvenna
