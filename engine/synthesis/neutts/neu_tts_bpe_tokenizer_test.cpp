#include "engine/synthesis/neutts/neu_tts_bpe_tokenizer.h"
#include "platform/error.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::Json;
using Ids = std::vector<std::int64_t>;

const std::string& symbol(unsigned char byte) {
    return byteLevelSymbolTable()[byte];
}

// Every byte symbol has its byte's id; merged symbols follow from 256.
Json byteVocabulary() {
    Json vocab = Json::object();
    for (int byte = 0; byte < 256; ++byte)
        vocab[symbol(static_cast<unsigned char>(byte))] = byte;
    return vocab;
}

class NeuTtsBpeTokenizerTest : public ::testing::Test {
protected:
    NeuTtsBpeTokenizer load(const Json& document) {
        testing_support::writeFile(folder_ / "tokenizer.json", document.dump());
        return NeuTtsBpeTokenizer(folder_ / "tokenizer.json");
    }
    NeuTtsBpeTokenizer load(Json vocab, Json merges, Json extra = Json::object()) {
        Json document = extra;
        document["model"] = {{"vocab", std::move(vocab)}, {"merges", std::move(merges)}};
        return load(document);
    }
    std::string failure(const std::string& text) {
        testing_support::writeFile(folder_ / "tokenizer.json", text);
        try {
            NeuTtsBpeTokenizer tokenizer(folder_ / "tokenizer.json");
        } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
            return error.what();
        }
        return "no error";
    }

    testing_support::TempDir folder_;
};

TEST_F(NeuTtsBpeTokenizerTest, MergesAsStringsAndAsPairsGiveTheSameRanks) {
    const auto strings = load(Json::object(), Json::array({"h e", "l l", "he ll"}));
    const auto pairs = load(Json::object(), Json::array({{"h", "e"}, {"l", "l"}, {"he", "ll"}}));
    EXPECT_EQ(strings.mergeRank(), pairs.mergeRank());
    EXPECT_EQ(strings.mergeRank().at("he ll"), 2);
    // A three-element entry and a number are skipped but take their positions.
    const auto skipped = load(Json::object(), Json::array({{"a", "b", "c"}, 7, "x y"}));
    EXPECT_EQ(skipped.mergeRank().size(), 1u);
    EXPECT_EQ(skipped.mergeRank().at("x y"), 2);
    // A key that repeats keeps its later rank.
    const auto repeated = load(Json::object(), Json::array({"x y", "a b", "x y"}));
    EXPECT_EQ(repeated.mergeRank().at("x y"), 2);
}

TEST_F(NeuTtsBpeTokenizerTest, EncodesHelloWorldThroughTheMerges) {
    Json vocab = byteVocabulary();
    vocab["hello"] = 300;
    vocab[symbol(' ') + "world"] = 301;
    const Json merges = Json::array({"h e", "l l", "he ll", "hell o", symbol(' ') + " w", "o r",
                                     symbol(' ') + "w or", "l d", symbol(' ') + "wor ld"});
    const auto tokenizer = load(vocab, merges);
    EXPECT_EQ(tokenizer.encode("hello world"), (Ids{300, 301}));
    // Without merges every byte stays a symbol; the space is the symbol of byte 32, U+0120.
    const auto plain = load(byteVocabulary(), Json::array());
    EXPECT_EQ(symbol(' '), "\u0120");
    EXPECT_EQ(plain.encode("a b"), (Ids{'a', 32, 'b'}));
    EXPECT_EQ(plain.encode("2026"), (Ids{'2', '0', '2', '6'}));
    EXPECT_TRUE(plain.encode("").empty());
}

TEST_F(NeuTtsBpeTokenizerTest, SplitsDigitsOneByOneAndContractionsCaseInsensitively) {
    const ByteLevelBpe split({}, {}, NeuTtsBpeTokenizer::defaultSplitPattern);
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(split.pieces("2026"), (Pieces{"2", "0", "2", "6"}));
    EXPECT_EQ(split.pieces("hello world"), (Pieces{"hello", " world"}));
    EXPECT_EQ(split.pieces("DON'T"), (Pieces{"DON", "'T"}));
    EXPECT_EQ(split.pieces("a\n\nb"), (Pieces{"a", "\n\n", "b"}));
}

TEST_F(NeuTtsBpeTokenizerTest, SymbolsWithoutAnIdAreDropped) {
    Json vocab = byteVocabulary();
    vocab.erase(symbol('x'));
    vocab["ab"] = 2.5; // not a whole number: absent
    vocab["yy"] = -1;
    vocab["zz"] = 4294967296LL; // beyond the models' 32-bit ids
    const auto tokenizer = load(vocab, Json::array({"a b"}));
    EXPECT_FALSE(tokenizer.vocab().contains("ab"));
    EXPECT_FALSE(tokenizer.vocab().contains("yy"));
    EXPECT_FALSE(tokenizer.vocab().contains("zz"));
    EXPECT_FALSE(tokenizer.vocab().contains("x"));
    EXPECT_EQ(tokenizer.encode("xabx"), Ids{});
    EXPECT_EQ(tokenizer.encode("ba"), (Ids{'b', 'a'}));
}

TEST_F(NeuTtsBpeTokenizerTest, AddedTokensAreReadButNeverMatchedInText) {
    const Json added = Json::array({
        {{"content", "<|x|>"}, {"id", 900}},
        {{"content", "<|y|>"}},              // no id
        {{"id", 902}},                       // no content
        {{"content", "<|z|>"}, {"id", "9"}}, // id not a number
        {{"content", "<|x|>"}, {"id", 901}}, // a later duplicate replaces the earlier one
        "not an object",
    });
    const auto tokenizer = load(byteVocabulary(), Json::array(), {{"added_tokens", added}});
    EXPECT_EQ(tokenizer.addedTokens(), (std::unordered_map<std::string, std::int64_t>{{"<|x|>", 901}}));
    EXPECT_EQ(tokenizer.encode("<|x|>"), (Ids{'<', '|', 'x', '|', '>'}));
    const auto wrongShape = load(byteVocabulary(), Json::array(), {{"added_tokens", {{"a", 1}}}});
    EXPECT_TRUE(wrongShape.addedTokens().empty());
}

TEST_F(NeuTtsBpeTokenizerTest, TakesTheSplitPatternOfTheFirstSplitEntry) {
    const auto split = [](Json pattern) {
        return Json{{"type", "Split"}, {"pattern", std::move(pattern)}, {"behavior", "Isolated"}};
    };
    struct Case {
        const char* name;
        Json preTokenizer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the object itself", split({{"Regex", "\\p{L}+"}}), "\\p{L}+"},
        {"a list entry, whatever the outer type",
         {{"type", "Sequence"},
          {"pretokenizers",
           Json::array({{{"type", "ByteLevel"}}, split({{"Regex", "a|b"}}), split({{"Regex", "c"}})})}},
         "a|b"},
        {"a pattern under another key", split({{"String", " "}}),
         std::string(NeuTtsBpeTokenizer::defaultSplitPattern)},
        {"another type",
         {{"type", "Whitespace"}, {"pattern", {{"Regex", "x"}}}},
         std::string(NeuTtsBpeTokenizer::defaultSplitPattern)},
        {"no pre-tokenizer", nullptr, std::string(NeuTtsBpeTokenizer::defaultSplitPattern)},
    };
    for (const Case& c : cases) {
        Json extra = Json::object();
        if (!c.preTokenizer.is_null())
            extra["pre_tokenizer"] = c.preTokenizer;
        EXPECT_EQ(load(byteVocabulary(), Json::array(), extra).splitPattern(), c.expected) << c.name;
    }
    const auto letters =
        load(byteVocabulary(), Json::array(), {{"pre_tokenizer", split({{"Regex", "\\p{L}+"}})}});
    EXPECT_EQ(letters.encode("a1 b"), (Ids{'a', 'b'}));
}

TEST_F(NeuTtsBpeTokenizerTest, RefusesFilesWithoutTheRequiredSections) {
    EXPECT_EQ(failure("[]"), "Malformed tokenizer.json: root is not an object");
    EXPECT_EQ(failure("{}"), "Malformed tokenizer.json: missing model.vocab");
    EXPECT_EQ(failure(R"({"model": {"vocab": []}})"), "Malformed tokenizer.json: missing model.vocab");
    EXPECT_EQ(failure(R"({"model": {"vocab": {}}})"), "Malformed tokenizer.json: missing model.merges");
    EXPECT_EQ(failure(R"({"model": {"vocab": {}, "merges": {}}})"),
              "Malformed tokenizer.json: missing model.merges");
}

TEST_F(NeuTtsBpeTokenizerTest, PassesReadParseAndPatternErrorsThrough) {
    EXPECT_THROW(NeuTtsBpeTokenizer(folder_ / "missing.json"), platform::SystemError);
    testing_support::writeFile(folder_ / "tokenizer.json", "{\"model\": ");
    EXPECT_THROW(NeuTtsBpeTokenizer(folder_ / "tokenizer.json"), platform::JsonDecodeError);
    const Json broken = {{"type", "Split"}, {"pattern", {{"Regex", "(open"}}}};
    EXPECT_THROW(load(byteVocabulary(), Json::array(), {{"pre_tokenizer", broken}}), Error);
}

} // namespace
} // namespace corvenna
