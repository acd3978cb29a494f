#include "engine/asr/vocabulary/bpe_tokenizer.h"
#include "engine/asr/vocabulary/ctc_tokenizer.h"
#include "platform/json.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// ▁ is id 0; letters a..z are 1..26; merged pieces follow.
platform::Json tokenizerJson(std::vector<std::string> merges) {
    platform::Json vocab = platform::Json::object();
    vocab["\u2581"] = 0;
    for (char c = 'a'; c <= 'z'; ++c)
        vocab[std::string(1, c)] = c - 'a' + 1;
    int next = 27;
    for (const char* piece :
         {"ab", "bc", "\u2581a", "\u2581ab", "ne", "\u2581ne", "fi", "<unk>", "ke", "\u2581ke"})
        vocab[piece] = next++;
    platform::Json json = {{"version", "1.0"},
                           {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
                           {"added_tokens", platform::Json::array({{{"content", "z"}, {"id", 99}},
                                                                   {{"content", "no id"}},
                                                                   {{"content", "q"}, {"id", 98}},
                                                                   {{"content", "q"}, {"id", 97}}})}};
    return json;
}

std::shared_ptr<const BpeTokenizer> load(const TempDir& dir, const platform::Json& json) {
    writeFile(dir / "tokenizer.json", json.dump());
    return BpeTokenizer::load(dir.path());
}

TEST(BpeTokenizer, EncodesByMergePriorityAfterNormalising) {
    TempDir dir;
    const auto tokenizer = load(dir, tokenizerJson({"a b", "b c", "\u2581 a", "\u2581a b", "n e", "\u2581 ne",
                                                    "k e", "\u2581 ke", "f i"}));
    struct Case {
        std::string_view text;
        bool prefix;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"", true, {0}},
        {"", false, {}},
        {"abc", false, {27, 3}},        // "a b" is listed before "b c"
        {"abc", true, {0, 27, 3}},      // "a b" outranks "▁ a"
        {"ABC", true, {0, 27, 3}},      // lower-cased first
        {"\uFF41bc", true, {0, 27, 3}}, // full-width a is NFKC a
        {"ac", true, {29, 3}},          // "▁ a" applies when "a b" cannot
        {"\uFB01", false, {33}},        // the ligature fi becomes f i, merged
        {"ab ne", false, {27, 32}},     // the space becomes ▁, merged into the second word
        {"ab  ne", false, {27, 0, 32}}, // two spaces, two markers
        {"a\tb", false, {1, 34, 2}},    // a tab stays and is unknown
        {"z", false, {99}},             // added tokens come before the vocabulary
        {"q", false, {97}},             // a later added token wins
        {"k", true, {0, 11}},
        {"ke", true, {36}},
        {"\u00E9", false, {34}}, // nothing merges it and no map has it: <unk>
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenizer->encode(c.text, true, c.prefix), c.ids) << c.text << " prefix " << c.prefix;
}

TEST(BpeTokenizer, UnknownPiecesGetZeroWithoutAnUnkEntry) {
    TempDir dir;
    auto json = tokenizerJson({});
    json["model"]["vocab"].erase("<unk>");
    EXPECT_EQ(load(dir, json)->encode("\u00E9", false, false), (std::vector<std::int64_t>{0}));
}

TEST(BpeTokenizer, ReadsMergeEntriesLeniently) {
    TempDir dir;
    const auto tokenizer = load(dir, tokenizerJson({"ab", "a ", " a b", "x y z", "", "  "}));
    const std::vector<std::pair<std::string, std::string>> expected{{"a", "b"}, {"x", "y z"}};
    EXPECT_EQ(tokenizer->merges(), expected);
    EXPECT_EQ(tokenizer->addedTokens().size(), 2u);
}

std::string loadFailure(const TempDir& dir, const std::string& bytes) {
    writeFile(dir / "tokenizer.json", bytes);
    try {
        BpeTokenizer::load(dir.path());
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(loaded)";
}

TEST(BpeTokenizer, RefusesFilesItCannotUse) {
    TempDir dir;
    auto noMerges = tokenizerJson({});
    noMerges["model"].erase("merges");
    auto pairMerges = tokenizerJson({});
    pairMerges["model"]["merges"] = platform::Json::array({platform::Json::array({"a", "b"})});
    auto unigram = tokenizerJson({});
    unigram["model"]["type"] = "Unigram";
    auto textIds = tokenizerJson({});
    textIds["model"]["vocab"]["a"] = "1";
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"[1]", "Invalid JSON: Root is not a dictionary"},
        {"{}", "Missing required field: model"},
        {R"({"model": {"vocab": {}}})", "Missing required field: model.type"},
        {unigram.dump(), "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
        {textIds.dump(), "Missing required field: model.vocab"},
        {noMerges.dump(), "Missing required field: model.merges"},
        {pairMerges.dump(), "Missing required field: model.merges"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadFailure(dir, c.bytes), c.message) << c.bytes;
    EXPECT_TRUE(loadFailure(dir, "{").starts_with("The data is not valid JSON"));
    std::filesystem::remove(dir / "tokenizer.json");
    try {
        BpeTokenizer::load(dir.path());
        FAIL();
    } catch (const BpeTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), BpeTokenizer::Error::Kind::fileNotFound);
        EXPECT_EQ(std::string(error.what()),
                  "tokenizer.json not found at " + (dir / "tokenizer.json").string());
    }
}

TEST(CtcTokenizer, WrapsReaderFailuresAndOffersBothEncodings) {
    TempDir dir;
    try {
        CtcTokenizer::load(dir.path());
        FAIL();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()),
                  "tokenizer.json not found at " + (dir / "tokenizer.json").string());
    }
    auto noMerges = tokenizerJson({});
    noMerges["model"].erase("merges");
    writeFile(dir / "tokenizer.json", noMerges.dump());
    try {
        CtcTokenizer::load(dir.path());
        FAIL();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::initializationFailed);
        EXPECT_EQ(std::string(error.what()),
                  "Failed to initialize HuggingFace tokenizer: Missing required field: model.merges");
    }
    writeFile(dir / "tokenizer.json", tokenizerJson({"\u2581 ke", "k e"}).dump());
    const auto tokenizer = CtcTokenizer::load(dir.path());
    EXPECT_EQ(tokenizer.encode("ke"), (std::vector<std::int64_t>{36}));
    EXPECT_EQ(tokenizer.encodeWithoutBoundary("ke"), (std::vector<std::int64_t>{35}));
    EXPECT_EQ(tokenizer.encodeVariants("ke"), (std::vector<std::vector<std::int64_t>>{{36}, {35}}));
}

TEST(CtcTokenizer, DefaultFolderIsTheSmallModelsFolderInTheDataHome) {
    TempDir dir;
    testing_support::ScopedEnv env("XDG_DATA_HOME", dir.path().c_str());
    EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(),
              dir / "Corvenna" / "Models" / "parakeet-ctc-spotter-110m-coreml");
    try {
        CtcTokenizer::load();
        FAIL();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
    }
    EXPECT_EQ(std::string(CtcTokenizer::Error::missingFile("vocab.json", dir.path()).what()),
              "Missing required file 'vocab.json' in " + dir.path().string());
    EXPECT_EQ(std::string(CtcTokenizer::Error::applicationSupportNotFound().what()),
              "Application Support directory not found");
}

TEST(CtcTokenizer, TermsOfOnlyBoundariesAndUnknownPiecesHaveNoTokens) {
    TempDir dir;
    writeFile(dir / "tokenizer.json", tokenizerJson({"k e", "\u2581 ke"}).dump());
    const auto tokenizer = CtcTokenizer::load(dir.path());
    EXPECT_EQ(tokenizer.termTokens("ke"), (std::vector<std::int64_t>{36}));
    EXPECT_EQ(tokenizer.termTokens("k \u00E9"), (std::vector<std::int64_t>{0, 11, 0, 34}));
    for (const std::string_view text : {"", "  ", "\u00E9", "\U0001F642 \u00E9"})
        EXPECT_TRUE(tokenizer.termTokens(text).empty()) << text;
}

} // namespace
} // namespace corvenna
