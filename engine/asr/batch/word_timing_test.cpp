#include "engine/asr/batch/word_timing.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

std::vector<TokenTiming> tokens(std::initializer_list<std::tuple<const char*, double, double>> list) {
    std::vector<TokenTiming> result;
    for (const auto& [text, start, end] : list)
        result.push_back({text, 0, start, end, 0.9f});
    return result;
}

void expectWords(const std::vector<WordTiming>& words,
                 std::initializer_list<std::tuple<const char*, double, double>> expected) {
    ASSERT_EQ(words.size(), expected.size());
    std::size_t i = 0;
    for (const auto& [word, start, end] : expected) {
        EXPECT_EQ(words[i].word, word);
        EXPECT_DOUBLE_EQ(words[i].startTime, start);
        EXPECT_DOUBLE_EQ(words[i].endTime, end);
        ++i;
    }
}

TEST(WordTiming, WordsFromPieces) {
    EXPECT_TRUE(buildWordTimings({}).empty());
    expectWords(
        buildWordTimings(tokens(
            {{"\u2581Hel", 0.0, 0.08}, {"lo", 0.08, 0.16}, {"\u2581world", 0.24, 0.32}, {".", 0.32, 0.40}})),
        {{"Hello", 0.0, 0.16}, {"world.", 0.24, 0.40}});
    expectWords(buildWordTimings(tokens({{"un", 0.0, 0.1}, {"til", 0.1, 0.2}, {" now", 0.3, 0.4}})),
                {{"until", 0.0, 0.2}, {"now", 0.3, 0.4}});
    // A lone mark begins an empty word; the next piece begins it afresh and brings its own start.
    expectWords(buildWordTimings(tokens({{"\u2581", 0.0, 0.1}, {"go", 0.2, 0.3}})), {{"go", 0.2, 0.3}});
    // Blank, pad and empty tokens leave the pending word as it was.
    expectWords(buildWordTimings(tokens({{"\u2581a", 0.0, 0.1},
                                         {"<blank>", 0.1, 0.5},
                                         {"", 0.5, 0.6},
                                         {"<pad>", 0.6, 0.7},
                                         {"b", 0.7, 0.8}})),
                {{"ab", 0.0, 0.8}});
    // Pieces of only tabs and spaces make no word; inner spaces stay.
    expectWords(buildWordTimings(tokens({{"\u2581\t ", 0.0, 0.1}, {"\u2581a b", 0.2, 0.3}})),
                {{"a b", 0.2, 0.3}});
}

TEST(WordTiming, Json) {
    const WordTiming word{"hello", 0.5, 0.75};
    EXPECT_EQ(word.toJson(), (platform::Json{{"word", "hello"}, {"startTime", 0.5}, {"endTime", 0.75}}));
    const auto back = WordTiming::fromJson(word.toJson(), "word");
    EXPECT_EQ(back.word, "hello");
    EXPECT_EQ(back.endTime, 0.75);
    EXPECT_THROW(WordTiming::fromJson(platform::Json{{"word", "x"}}, "word"), platform::JsonDecodeError);
}

} // namespace
} // namespace corvenna
