#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_tokenizer.h"
#include "platform/log_sinks.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace corvenna {
namespace {

using testing_support::TempDir;

struct Warnings {
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::log_sinks::ScopedSystemLogSink sink{[this](const platform::log_sinks::SystemLogEntry& entry) {
        if (entry.category != "LuxTtsTokenizer")
            return;
        std::lock_guard lock(mutex);
        lines.push_back(entry.message);
    }};
};

LuxTtsTokenizer load(const TempDir& temp, const std::string& content) {
    const auto file = temp / "tokens.txt";
    testing_support::writeFile(file, content);
    return LuxTtsTokenizer(file);
}

std::string failureOf(const TempDir& temp, const std::string& content) {
    try {
        load(temp, content);
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
        return error.what();
    }
    return "no error";
}

TEST(LuxTtsTokenizer, ReadsTokensAndIdsOfEveryShape) {
    TempDir temp;
    const auto tokenizer = load(temp, "_\t0\n\na\t5\n \t3\n\t-7\nˈ\t+12\nb\t5\n");
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.vocabSize(), 6u);
    EXPECT_EQ(tokenizer.tokenToId().at("a"), 5);
    EXPECT_EQ(tokenizer.tokenToId().at(" "), 3);
    EXPECT_EQ(tokenizer.tokenToId().at(""), -7);
    EXPECT_EQ(tokenizer.tokenToId().at("ˈ"), 12);
    EXPECT_EQ(tokenizer.tokenToId().at("b"), 5); // two tokens may share an id
}

TEST(LuxTtsTokenizer, RefusesMalformedFilesWithTheirLine) {
    TempDir temp;
    struct Case {
        std::string content;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"_\t0\na 5\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a 5"},
        {"_\t0\na\t5\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t5\r"},
        {"_\t0\na\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t"},
        {"_\t0\na\t 5\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t 5"},
        {"_\t0\na\t5x\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t5x"},
        {"_\t0\na\t99999999999999999999\n",
         "LuxTTS tokenizer failure: malformed tokens.txt line: a\t99999999999999999999"},
        {"_\t0\na\t5\na\t5\n", "LuxTTS tokenizer failure: duplicate token: a"},
        {"a\t1\nb\t2\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
        {"", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(temp, c.content), c.message) << c.content;
}

TEST(LuxTtsTokenizer, AMissingOrUnreadableFileNamesThePath) {
    TempDir temp;
    try {
        LuxTtsTokenizer tokenizer(temp / "absent.txt");
        FAIL() << "a missing file loaded";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(
            std::string(error.what())
                .rfind("LuxTTS tokenizer failure: cannot read " + (temp / "absent.txt").string() + ": ", 0),
            0u)
            << error.what();
    }
    EXPECT_NE(failureOf(temp, "_\t0\n\xff\t1\n").find("cannot read "), std::string::npos);
}

TEST(LuxTtsTokenizer, EveryScalarIsOneTokenAndUnknownOnesAreLoggedOnce) {
    TempDir temp;
    const auto tokenizer = load(temp, "_\t0\na\t1\n\xCC\x81\t2\ne\t3\n \t4\n");
    Warnings warnings;
    // "é" written as e + combining acute is two tokens; the precomposed form is unknown.
    EXPECT_EQ(tokenizer.tokenIds("ae\xCC\x81 a"), (std::vector<std::int64_t>{1, 3, 2, 4, 1}));
    EXPECT_TRUE(warnings.lines.empty());
    EXPECT_EQ(tokenizer.tokenIds("abzbé"), (std::vector<std::int64_t>{1}));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_EQ(warnings.lines[0], "Skipped OOV phoneme tokens: b z é");
    EXPECT_TRUE(tokenizer.tokenIds("").empty());
}

TEST(LuxTtsTokenizer, TokenListsSkipUnknownTokensSilently) {
    TempDir temp;
    const auto tokenizer = load(temp, "_\t0\nab\t7\nc\t8\n");
    Warnings warnings;
    const std::vector<std::string> tokens{"ab", "x", "c", "_"};
    EXPECT_EQ(tokenizer.tokenIds(tokens), (std::vector<std::int64_t>{7, 8, 0}));
    EXPECT_TRUE(warnings.lines.empty());
}

} // namespace
} // namespace corvenna
