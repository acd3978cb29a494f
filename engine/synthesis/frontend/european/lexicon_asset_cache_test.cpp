#include "engine/foundation/tts_error.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

using testing_support::LogRecorder;
using testing_support::TempDir;
using Tokens = std::vector<std::string>;

class LexiconAssetCacheTest : public ::testing::Test {
protected:
    TempDir temp;
    LogRecorder log;
    LexiconAssetCache cache;

    void write(std::string_view json) { testing_support::writeFile(temp / "us_lexicon_cache.json", json); }

    std::string failureOf(const CanonicalTextSet& allowed) {
        try {
            cache.ensureLoaded(temp.path(), allowed);
        } catch (const TTSError& error) {
            EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
            return error.what();
        }
        return "(loaded)";
    }

    std::vector<std::string> loadLines() { return log.messages("LexiconAssetCache"); }
};

TEST_F(LexiconAssetCacheTest, KeepsOnlyAllowedTokensAndEveryEntry) {
    write(R"({"lower": {"abba": ["a", "x", "b", "a"], "ex": ["x"]}, "caseSensitive": {"A": ["a"]}, "x": 1})");
    cache.ensureLoaded(temp.path(), {"a", "b"});
    EXPECT_TRUE(cache.isLoaded());
    const auto tables = cache.lexicons();
    ASSERT_EQ(tables.word.size(), 2u);
    EXPECT_EQ(*tables.word.find("abba"), (Tokens{"a", "b", "a"}));
    EXPECT_EQ(*tables.word.find("ex"), Tokens{}) << "an emptied list stays in the table";
    EXPECT_EQ(*tables.caseSensitive.find("A"), Tokens{"a"});
    EXPECT_EQ(loadLines(), std::vector<std::string>{"Loaded lexicon cache: 2 entries"});
    EXPECT_EQ(log.entries().back().subsystem, AppLogger::defaultSubsystem());
}

TEST_F(LexiconAssetCacheTest, AnEmptyAllowedSetEmptiesEveryList) {
    write(R"({"lower": {"a": ["a"], "b": ["b"], "c": []}, "caseSensitive": {}})");
    cache.ensureLoaded(temp.path(), {});
    const auto tables = cache.lexicons();
    EXPECT_EQ(tables.word.size(), 3u);
    for (const auto& [word, tokens] : tables.word)
        EXPECT_TRUE(tokens.empty()) << word;
    EXPECT_EQ(loadLines(), std::vector<std::string>{"Loaded lexicon cache: 3 entries"});
}

TEST_F(LexiconAssetCacheTest, ALoadWithCaseSensitiveEntriesIsFinal) {
    write(R"({"lower": {"ab": ["a", "b"]}, "caseSensitive": {"B": ["b"]}})");
    cache.ensureLoaded(temp.path(), {"a"});
    write(R"({"lower": {"other": ["o"]}, "caseSensitive": {}})");
    cache.ensureLoaded(temp.path(), {"a", "b"});
    EXPECT_EQ(*cache.lexicons().word.find("ab"), Tokens{"a"}) << "the first filter stays in force";
    EXPECT_EQ(loadLines().size(), 1u);
}

TEST_F(LexiconAssetCacheTest, ALoadWithoutCaseSensitiveEntriesReadsAgain) {
    write(R"({"lower": {"ab": ["a", "b"]}, "caseSensitive": {}})");
    cache.ensureLoaded(temp.path(), {"a"});
    cache.ensureLoaded(temp.path(), {"a", "b"});
    EXPECT_EQ(*cache.lexicons().word.find("ab"), (Tokens{"a", "b"}));
    EXPECT_EQ(loadLines().size(), 2u);
}

TEST_F(LexiconAssetCacheTest, AMissingFileOrEmptyTableKeepsAnEarlierLoad) {
    write(R"({"lower": {"ab": ["a", "b"]}, "caseSensitive": {}})");
    cache.ensureLoaded(temp.path(), {"a", "b"});
    write(R"({"lower": {}, "caseSensitive": {}})");
    EXPECT_EQ(failureOf({"a"}), "Processing failed: us_lexicon_cache.json had no entries within the allowed "
                                "token set");
    EXPECT_TRUE(cache.isLoaded());
    EXPECT_EQ(cache.lexicons().word.size(), 1u);
    std::filesystem::remove(temp / "us_lexicon_cache.json");
    EXPECT_EQ(failureOf({"a"}), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_TRUE(cache.isLoaded());
    EXPECT_EQ(*cache.lexicons().word.find("ab"), (Tokens{"a", "b"}));
}

TEST_F(LexiconAssetCacheTest, ABrokenFileEmptiesTheTables) {
    struct Case {
        std::string json;
        std::string cause;
    };
    const Case cases[] = {
        {R"({"lower": {"a": ["a"]}})",
         "Invalid value at caseSensitive: expected a value (the key is required)."},
        {R"({"caseSensitive": {}})", "Invalid value at lower: expected a value (the key is required)."},
        {R"({"lower": {"a": ["a"]}, "caseSensitive": null})",
         "Invalid value at caseSensitive: expected an object, found null."},
        {R"({"lower": {"a": [true]}, "caseSensitive": {}})",
         "Invalid value at lower.a[0]: expected a text, found a boolean."},
        {"not json", "The data is not valid JSON ("},
    };
    for (const Case& c : cases) {
        write(R"({"lower": {"ab": ["a", "b"]}, "caseSensitive": {}})");
        cache.ensureLoaded(temp.path(), {"a"});
        write(c.json);
        const std::string message = failureOf({"a"});
        EXPECT_TRUE(message.starts_with("Processing failed: Failed to load lexicon cache: " + c.cause))
            << message;
        EXPECT_FALSE(cache.isLoaded()) << c.json;
        EXPECT_TRUE(cache.lexicons().word.empty()) << c.json;
        EXPECT_TRUE(cache.lexicons().caseSensitive.empty()) << c.json;
    }
}

TEST_F(LexiconAssetCacheTest, AFolderInPlaceOfTheFileIsABrokenFile) {
    std::filesystem::create_directory(temp / "us_lexicon_cache.json");
    EXPECT_TRUE(
        failureOf({"a"}).starts_with("Processing failed: Failed to load lexicon cache: Cannot read "));
}

TEST_F(LexiconAssetCacheTest, ConcurrentCallersSeeOneConsistentLoad) {
    write(R"({"lower": {"ab": ["a", "b"]}, "caseSensitive": {"A": ["a"]}})");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this] {
            cache.ensureLoaded(temp.path(), {"a", "b"});
            EXPECT_EQ(*cache.lexicons().word.find("ab"), (Tokens{"a", "b"}));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(loadLines().size(), 1u);
}

} // namespace
} // namespace corvenna
