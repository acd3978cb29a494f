#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_tokenizer.h"
#include "platform/error.h"
#include "platform/json.h"
#include "testing/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Json = nlohmann::json;

// A vocabulary of the given symbols (ids from 10 on) with the bracketed specials.
Json tokenizerFile(const std::vector<std::string>& symbols, Json merges = Json::array(),
                   Json added = Json::array()) {
    Json vocab = {{"[UNK]", 1}, {"[SPACE]", 2}, {"[en]", 3}};
    std::int64_t id = 10;
    for (const auto& symbol : symbols)
        vocab[symbol] = id++;
    return {{"model", {{"vocab", vocab}, {"merges", merges}}}, {"added_tokens", added}};
}

Json specials() {
    return Json::array({{{"content", "[SPACE]"}, {"id", 2}}, {{"content", "[en]"}, {"id", 3}}});
}

std::string malformed(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
        return error.what();
    }
    return "passed";
}

TEST(ChatterboxTokenizer, EncodesTheLanguageTagSpacesAndPieces) {
    // h=10 i=11 t=12 e=13 r=14 hi=15 th=16 the=17 ther=18 there=19
    const auto tokenizer = ChatterboxTokenizer::fromJson(
        tokenizerFile({"h", "i", "t", "e", "r", "hi", "th", "the", "ther", "there"},
                      Json::array({"h i", "t h", Json::array({"th", "e"}), "the r", "ther e"}), specials())
            .dump());
    EXPECT_EQ(tokenizer.encode("Hi there", "EN"), (std::vector<std::int64_t>{3, 15, 2, 19}));
}

TEST(ChatterboxTokenizer, MergesTheLowestRankLeftmostFirst) {
    const auto tokenizer =
        ChatterboxTokenizer::fromJson(tokenizerFile({"a", "aa"}, Json::array({"a a"}), specials()).dump());
    EXPECT_EQ(tokenizer.encode("aaa", "en"), (std::vector<std::int64_t>{3, 11, 10}));
}

TEST(ChatterboxTokenizer, UnknownSymbolsPunctuationAndOtherWhiteSpace) {
    const auto tokenizer =
        ChatterboxTokenizer::fromJson(tokenizerFile({"a", "b", "["}, {}, specials()).dump());
    // "[" begins no added token: it stays text and is cut as punctuation; "c" is unknown.
    EXPECT_EQ(tokenizer.encode("a[b", "en"), (std::vector<std::int64_t>{3, 10, 12, 11}));
    EXPECT_EQ(tokenizer.encode("a\tc", "en"), (std::vector<std::int64_t>{3, 10, 1}));
    // Without the tag among the added tokens the tag is tokenised like text.
    const auto withoutTags = ChatterboxTokenizer::fromJson(tokenizerFile({"a", "e", "n", "[", "]"}).dump());
    EXPECT_EQ(withoutTags.encode("a", "en"), (std::vector<std::int64_t>{13, 11, 12, 14, 10}));
}

TEST(ChatterboxTokenizer, LowerCasesAndDecomposesBeforeSplitting) {
    const auto tokenizer =
        ChatterboxTokenizer::fromJson(tokenizerFile({"e", "\xCC\x81", "f", "i"}, {}, specials()).dump());
    // "É" lower-cases to "é", which decomposes into "e" and the combining acute; "ﬁ" becomes "f" "i".
    EXPECT_EQ(tokenizer.encode("\xC3\x89\xEF\xAC\x81", "en"), (std::vector<std::int64_t>{3, 10, 11, 12, 13}));
}

TEST(ChatterboxTokenizer, LoadingFailures) {
    const std::pair<Json, std::string> cases[] = {
        {Json::array(), "tokenizer json missing model.vocab"},
        {Json{{"model", 3}}, "tokenizer json missing model.vocab"},
        {Json{{"model", {{"vocab", Json::array()}}}}, "tokenizer json missing model.vocab"},
        {Json{{"model", {{"vocab", {{"a", 1.5}}}}}}, "tokenizer json: non-integer id for vocab entry 'a'"},
        {Json{{"model", {{"vocab", {{"a", 1}}}}}, {"added_tokens", Json::array({{{"content", "x"}}})}},
         "tokenizer json: malformed added_tokens entry"},
    };
    for (const auto& [json, message] : cases)
        EXPECT_EQ(malformed([&] { ChatterboxTokenizer::fromJson(json.dump()); }),
                  "Chatterbox asset is malformed: " + message)
            << json.dump();
    EXPECT_THROW(ChatterboxTokenizer::fromJson("{nope"), platform::JsonDecodeError);
    testing_support::TempDir folder;
    EXPECT_THROW(ChatterboxTokenizer(folder / "absent.json"), platform::SystemError);
}

TEST(ChatterboxTokenizer, OddMergeElementsKeepTheirPosition) {
    // "b c" at position 3 outranks "a b" at position 4: skipped elements still count.
    const auto tokenizer = ChatterboxTokenizer::fromJson(
        tokenizerFile({"a", "b", "c", "ab", "bc"},
                      Json::array({Json::array({"x", "y", "z"}), 7, "x y", "b c", "a b"}), specials())
            .dump());
    EXPECT_EQ(tokenizer.encode("abc", "en"), (std::vector<std::int64_t>{3, 10, 14}));
}

TEST(ChatterboxTokenizer, ValidationNamesTheFirstIdOutsideTheTable) {
    const auto tokenizer = ChatterboxTokenizer::fromJson(tokenizerFile({"a"}, {}, specials()).dump());
    EXPECT_EQ(malformed([&] { tokenizer.validate(11); }), "passed");
    EXPECT_EQ(malformed([&] { tokenizer.validate(10); }),
              "Chatterbox asset is malformed: tokenizer vocab id 10 for 'a' outside 0..<10");
    const auto addedOnly = ChatterboxTokenizer::fromJson(Json{
        {"model", {{"vocab", {{"[UNK]", 0}}}}},
        {"added_tokens",
         Json::array({{{"content", "[x]"}, {"id", 5}}})}}.dump());
    EXPECT_EQ(malformed([&] { addedOnly.validate(5); }),
              "Chatterbox asset is malformed: tokenizer added-token id 5 for '[x]' outside 0..<5");
    const auto noUnknown = ChatterboxTokenizer::fromJson(Json{{"model", {{"vocab", Json::object()}}}}.dump());
    EXPECT_EQ(noUnknown.unkId(), 1);
    EXPECT_EQ(malformed([&] { noUnknown.validate(1); }),
              "Chatterbox asset is malformed: tokenizer [UNK] id 1 out of range");
}

TEST(ChatterboxTokenizer, AHundredThousandCharactersEncode) {
    const auto tokenizer = ChatterboxTokenizer::fromJson(tokenizerFile({"a", "b"}, {}, specials()).dump());
    std::string text;
    for (int i = 0; i < 25'000; ++i)
        text += "ab [";
    EXPECT_GT(tokenizer.encode(text, "en").size(), 75'000U);
}

} // namespace
} // namespace corvenna
