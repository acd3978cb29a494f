#include "engine/foundation/tokenizer.h"
#include "platform/error.h"
#include "platform/json.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

Tokenizer tokenizerWith(const TempDir& dir, std::string_view json) {
    writeFile(dir / "vocab.json", json);
    return Tokenizer(dir / "vocab.json");
}

TEST(Tokenizer, DecodesIdSequences) {
    TempDir dir;
    const Tokenizer tokenizer = tokenizerWith(dir, R"({
        "0": "<unk>", "1": "<|endoftext|>",
        "17": "▁Hello", "18": "▁world", "20": "▁un", "21": "believ", "22": "able",
        "30": "▁", "31": "a", "32": "b", "40": "▁\tpadded\t▁", "41": "\u00A0nbsp\u3000", "42": "line\n▁"
    })");
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
        std::string text;
    };
    const Case cases[] = {
        {"no ids", {}, ""},
        {"two words, leading space trimmed", {17, 18}, "Hello world"},
        {"one word from three pieces", {20, 21, 22}, "unbelievable"},
        {"missing ids contribute nothing", {17, 999, -5, 18}, "Hello world"},
        {"special pieces are copied", {17, 1}, "Hello<|endoftext|>"},
        {"a lone marker is one space", {31, 30, 32}, "a b"},
        {"repeated ids are not merged", {31, 31, 30, 30, 32}, "aa  b"},
        {"tabs and spaces trimmed at both ends", {40}, "padded"},
        {"Unicode space separators trimmed", {41}, "nbsp"},
        {"line breaks stay", {42}, "line\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenizer.decode(c.ids), c.text) << c.name;

    const std::vector<std::int32_t> narrow{20, 21, 22};
    EXPECT_EQ(tokenizer.decode(narrow), "unbelievable");
}

TEST(Tokenizer, KeysThatAreWholeNumbersBecomeIds) {
    TempDir dir;
    const Tokenizer tokenizer = tokenizerWith(dir, R"({
        "": "empty", "abc": "letters", "-3": "negative", "+4": "plus", "+-5": "signs", "-": "minus",
        " 6": "space", "7 ": "trailing", "8.0": "fraction", "9223372036854775807": "max",
        "9223372036854775808": "too large", "12": "▁twelve"
    })");
    struct Case {
        std::int64_t id;
        std::optional<std::string> piece;
    };
    const Case cases[] = {
        {-3, "negative"},  {4, "plus"},        {-5, std::nullopt}, {6, std::nullopt}, {7, std::nullopt},
        {8, std::nullopt}, {INT64_MAX, "max"}, {12, "▁twelve"},    {0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer.piece(c.id), c.piece) << c.id;
        EXPECT_EQ(tokenizer.rawToken(c.id), c.piece) << c.id;
    }
    EXPECT_EQ(tokenizer.vocabulary().size(), 4U);
}

TEST(Tokenizer, KeysForTheSameIdKeepOnePiece) {
    TempDir dir;
    const Tokenizer tokenizer = tokenizerWith(dir, R"({"7": "seven", "07": "zero seven"})");
    ASSERT_EQ(tokenizer.vocabulary().size(), 1U);
    const auto piece = tokenizer.piece(7);
    ASSERT_TRUE(piece.has_value());
    EXPECT_TRUE(*piece == "seven" || *piece == "zero seven");
}

TEST(Tokenizer, RefusesFilesOutsideTheFormat) {
    TempDir dir;
    struct Case {
        const char* content;
        const char* messagePart;
    };
    const Case cases[] = {
        {"not json at all", "is not valid JSON"},
        {"", "is not valid JSON"},
        {R"(["▁a", "b"])", "must hold one JSON object"},
        {R"("text")", "must hold one JSON object"},
        {R"({"1": "a", "2": 3})", "has a piece for \"2\" that is not text"},
        {R"({"1": null})", "has a piece for \"1\" that is not text"},
    };
    for (const auto& c : cases) {
        writeFile(dir / "vocab.json", c.content);
        try {
            Tokenizer tokenizer(dir / "vocab.json");
            ADD_FAILURE() << "accepted " << c.content;
        } catch (const platform::JsonDecodeError& error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find((dir / "vocab.json").string()), std::string::npos);
        }
    }
}

TEST(Tokenizer, AnUnreadableFileThrowsTheReadingError) {
    TempDir dir;
    try {
        Tokenizer tokenizer(dir / "missing" / "vocab.json");
        FAIL() << "a missing file was accepted";
    } catch (const platform::SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("Cannot read the vocabulary file"), std::string::npos);
    }
    EXPECT_THROW(Tokenizer tokenizer(dir.path()), platform::SystemError); // a folder
}

TEST(Tokenizer, DecodesFromManyThreadsAtOnce) {
    TempDir dir;
    const Tokenizer tokenizer = tokenizerWith(dir, R"({"1": "▁one", "2": "▁two"})");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            const std::vector<std::int64_t> ids{1, 2};
            for (int i = 0; i < 1000; ++i) {
                if (tokenizer.decode(ids) != "one two")
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace corvenna
