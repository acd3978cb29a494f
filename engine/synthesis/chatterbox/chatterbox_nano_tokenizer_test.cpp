#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_tokenizer.h"
#include "platform/error.h"
#include "platform/json.h"
#include "testing/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

class ChatterboxNanoTokenizerFiles : public ::testing::Test {
protected:
    ChatterboxNanoTokenizer make(const std::string& vocab, const std::string& merges,
                                 const std::string& added = "{}") {
        write("vocab.json", vocab);
        write("merges.txt", merges);
        write("added_tokens.json", added);
        return {folder_ / "vocab.json", folder_ / "merges.txt", folder_ / "added_tokens.json"};
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    std::string malformed(const std::function<void()>& body) {
        try {
            body();
        } catch (const ChatterboxError& error) {
            return error.what();
        }
        return "passed";
    }
    testing_support::TempDir folder_;
};

// "Ġ" is the byte symbol of the space.
const std::string helloVocab =
    R"({"H": 0, "e": 1, "l": 2, "o": 3, "\u0120": 4, "w": 5, "r": 6, "d": 7, "ll": 8, "He": 9, "llo": 10,
        "Hello": 11, "\u0120w": 12, "or": 13, "\u0120wor": 14})";
const std::string helloMerges = "#version: 0.2\nl l\nH e\nll o\nHe llo\n\u0120 w\no r\n\u0120w or\n";

TEST_F(ChatterboxNanoTokenizerFiles, MergesHelloWorld) {
    const auto tokenizer = make(helloVocab, helloMerges);
    // Hello, Ġwor, l, d.
    EXPECT_EQ(tokenizer.encode("Hello world"), (std::vector<std::int64_t>{11, 14, 2, 7}));
}

TEST_F(ChatterboxNanoTokenizerFiles, CommentsAndBlankLinesTakeNoRank) {
    const auto tokenizer = make(helloVocab, "# comment\n\n\u0120 w\n\n#x\nl l\n");
    EXPECT_EQ(tokenizer.bpe().mergeRanks().at("\u0120 w"), 0);
    EXPECT_EQ(tokenizer.bpe().mergeRanks().at("l l"), 1);
}

TEST_F(ChatterboxNanoTokenizerFiles, AddedTokensMatchAnywhereAndMissingSymbolsAreSkipped) {
    const auto tokenizer = make(R"({"a": 1, "b": 2})", "", R"({"xyz": 99})");
    EXPECT_EQ(tokenizer.encode("axyzb"), (std::vector<std::int64_t>{1, 99, 2}));
    EXPECT_EQ(tokenizer.encode("c"), std::vector<std::int64_t>{});
}

TEST_F(ChatterboxNanoTokenizerFiles, ContractionsAreLowerCaseOnly) {
    const auto tokenizer =
        make(R"({"don": 1, "'t": 2, "DON": 3, "'": 4, "T": 5, "d": 6, "o": 7, "n": 8, "D": 9,
                                   "O": 10, "N": 11, "t": 12})",
             "d o\ndo n\n' t\nD O\nDO N\n");
    EXPECT_EQ(tokenizer.encode("don't"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(tokenizer.encode("DON'T"), (std::vector<std::int64_t>{3, 4, 5}));
}

TEST_F(ChatterboxNanoTokenizerFiles, LoadingFailures) {
    EXPECT_EQ(malformed([&] { make("[]", ""); }), "Chatterbox asset is malformed: vocab.json: not an object");
    EXPECT_EQ(malformed([&] { make(R"({"a": "1"})", ""); }),
              "Chatterbox asset is malformed: vocab.json: non-integer id for 'a'");
    EXPECT_EQ(malformed([&] { make("{}", "", R"({"x": 1.5})"); }),
              "Chatterbox asset is malformed: added_tokens.json: non-integer id for 'x'");
    EXPECT_THROW(make("{", ""), platform::JsonDecodeError);
    EXPECT_THROW(make("{}", "bad \xFF line"), platform::SystemError);
}

TEST_F(ChatterboxNanoTokenizerFiles, ValidationNamesTheOffender) {
    const auto tokenizer = make(R"({"a": 1, "b": 7})", "", R"({"<x>": 5})");
    EXPECT_EQ(malformed([&] { tokenizer.validate(8); }), "passed");
    EXPECT_EQ(malformed([&] { tokenizer.validate(7); }),
              "Chatterbox asset is malformed: vocab id 7 for 'b' outside 0..<7");
    const auto added = make(R"({"a": 1})", "", R"({"<x>": 5})");
    EXPECT_EQ(malformed([&] { added.validate(5); }),
              "Chatterbox asset is malformed: added-token id 5 for '<x>' outside 0..<5");
}

TEST(ChatterboxNanoTokenizer, PunctuationNormaliser) {
    EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(""), "You need to add some text for me to talk.");
    EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm("   "), "");
    EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm("Wait..."), "Wait...");
}

} // namespace
} // namespace corvenna
