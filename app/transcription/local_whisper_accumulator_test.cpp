#include "app/capture/no_speech_detected.h"
#include "app/library/provider_error.h"
#include "app/transcription/local_whisper_accumulator.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

using Words = std::vector<LocalWhisperWord>;

struct Window {
    Words words; // times relative to the window
    double start;
    double end;
};

std::vector<std::string> texts(const Words& words) {
    std::vector<std::string> out;
    for (const auto& word : words)
        out.push_back(word.text);
    return out;
}

LocalWhisperAccumulator merged(const std::vector<Window>& windows) {
    LocalWhisperAccumulator accumulator;
    for (const Window& window : windows)
        accumulator.update(window.words, window.start, window.end);
    return accumulator;
}

// The window [0, 4] whose provisional words the forward cases below settle.
const Window kFirstWindow{{{1.0, 1.5, "hello"}, {1.6, 2.0, "world"}, {2.9, 3.4, "again"}}, 0, 4.0};

TEST(LocalWhisperAccumulator, MergesWindows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Window> windows;
        std::vector<std::string> committed;
        std::vector<std::string> provisional;
        bool complete;
        double coveredUntil;
        std::string text;
    };
    const Case cases[] = {
        {"first window: words trimmed, nothing committed",
         {{{{0.2, 0.6, "Hello"}, {0.7, 1.1, " world.\n"}}, 0, 1.5}},
         {},
         {"Hello", "world."},
         true,
         1.5,
         "Hello world."},
        {"a window that does not move forward replaces the provisional words",
         {{{{0.2, 0.6, "Hello"}, {0.7, 1.1, "world."}}, 0, 1.5},
          {{{0.2, 0.6, "Yellow"}, {0.7, 1.1, "word"}, {2.0, 2.5, "now"}}, 0, 3.0}},
         {},
         {"Yellow", "word", "now"},
         true,
         3.0,
         "Yellow word now"},
        {"forward window aligned on the settled words, punctuation and case aside",
         {kFirstWindow, {{{0.5, 1.0, "Hello"}, {1.1, 1.6, "world,"}, {2.5, 3.0, "again"}}, 0.5, 4.5}},
         {"hello", "world"},
         {"again"},
         true,
         4.5,
         "hello world again"},
        {"forward window that does not align: coverage lost, words up to the committed end dropped",
         {kFirstWindow, {{{0.5, 1.0, "Yellow"}, {1.1, 1.6, "word"}, {2.5, 3.0, "again"}}, 0.5, 4.5}},
         {"hello", "world"},
         {"word", "again"},
         false,
         4.5,
         "hello world word again"},
        {"forward window without words after settled words does not align",
         {kFirstWindow, {{}, 0.5, 4.5}},
         {"hello", "world"},
         {},
         false,
         4.5,
         "hello world"},
        {"words before the aligned run go with it",
         {kFirstWindow,
          {{{0.0, 0.3, "uh"}, {0.5, 1.0, "hello"}, {1.1, 1.6, "world"}, {2.5, 3.0, "more"}}, 0.5, 4.5}},
         {"hello", "world"},
         {"more"},
         true,
         4.5,
         "hello world more"},
        {"the longest run wins over a shorter one at a smaller offset",
         {{{{0.1, 0.4, "the"}, {0.5, 0.9, "cat"}, {1.0, 1.4, "the"}, {3.5, 3.9, "end"}}, 0, 4.0},
          {{{0.0, 0.4, "cat"}, {0.5, 0.9, "the"}, {1.0, 1.4, "dog"}}, 0.5, 4.5}},
         {"the", "cat", "the"},
         {"dog"},
         true,
         4.5,
         "the cat the dog"},
        {"matching texts whose ends lie 2 s apart or more do not align",
         {{{{0.1, 0.5, "so"}, {3.5, 3.9, "far"}}, 0, 4.0},
          {{{2.2, 2.6, "so"}, {3.0, 3.4, "near"}}, 0.5, 4.5}},
         {"so"},
         {"so", "near"},
         false,
         4.5,
         "so so near"},
        {"a gap of more than 0.25 s between windows loses coverage",
         {{{}, 0, 4.0}, {{}, 4.3, 6.0}},
         {},
         {},
         false,
         6.0,
         ""},
        {"a gap of exactly 0.25 s keeps coverage", {{{}, 0, 4.0}, {{}, 4.25, 6.0}}, {}, {}, true, 6.0, ""},
        {"a window ending exactly where the last one ended is accepted",
         {{{}, 0, 4.0}, {{{0.1, 0.2, "late"}}, 0, 4.0}},
         {},
         {"late"},
         true,
         4.0,
         "late"},
        {"unusable windows change nothing",
         {{{{0.1, 0.5, "kept"}}, 0, 4.0},
          {{{0.1, 0.5, "before"}}, 0, 3.9},
          {{{0.1, 0.5, "negative"}}, -0.5, 4.5},
          {{{0.1, 0.5, "reversed"}}, 5.0, 4.5},
          {{{0.1, 0.5, "nan"}}, nan, 5.0},
          {{{0.1, 0.5, "infinite"}}, 0, std::numeric_limits<double>::infinity()}},
         {},
         {"kept"},
         true,
         4.0,
         "kept"},
        {"unusable words are dropped",
         {{{{0.5, 0.5, "instant"},
            {0.6, 0.5, "backwards"},
            {-0.1, 0.2, "early"},
            {0.2, 0.4, " \n\t"},
            {0.2, 0.4, ""},
            {nan, 0.4, "nan"},
            {0.2, 4.6, "overhang"},
            {0.2, 4.5, "edge"}},
           0,
           4.0}},
         {},
         {"edge"},
         true,
         4.0,
         "edge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalWhisperAccumulator accumulator = merged(c.windows);
        EXPECT_EQ(texts(accumulator.committed()), c.committed);
        EXPECT_EQ(texts(accumulator.provisional()), c.provisional);
        EXPECT_EQ(accumulator.complete(), c.complete);
        EXPECT_EQ(accumulator.coveredUntil(), c.coveredUntil);
        EXPECT_EQ(accumulator.text(), c.text);
        EXPECT_FALSE(accumulator.truncated());
    }
}

TEST(LocalWhisperAccumulator, KeepsWordsInRecordingTimeAndTheCommittedCopies) {
    const LocalWhisperAccumulator accumulator =
        merged({kFirstWindow, {{{0.5, 1.0, "Hello"}, {1.1, 1.6, "world,"}, {2.5, 3.0, "again"}}, 0.5, 4.5}});
    EXPECT_EQ(accumulator.committed(), (Words{{1.0, 1.5, "hello"}, {1.6, 2.0, "world"}}));
    EXPECT_EQ(accumulator.provisional(), (Words{{3.0, 3.5, "again"}}));
    EXPECT_EQ(accumulator.windowStart(), 0.5);
}

TEST(LocalWhisperAccumulator, FinalTextNeedsTheWholeRecordingCovered) {
    const LocalWhisperAccumulator covered = merged({{{{0.2, 0.6, "Done"}}, 0, 10.0}});
    EXPECT_EQ(covered.finalText(10.0), "Done");
    EXPECT_EQ(covered.finalText(10.125), "Done");
    EXPECT_EQ(covered.finalText(9.875), "Done");
    for (const double end : {10.25, 9.75, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(end);
        try {
            (void)covered.finalText(end);
            ADD_FAILURE() << "no error";
        } catch (const ProviderError& e) {
            EXPECT_STREQ(e.what(),
                         "Live recognition did not cover all audio; completing the saved recording locally.");
        }
    }
    const LocalWhisperAccumulator gap =
        merged({{{{0.2, 0.6, "One"}}, 0, 4.0}, {{{0.2, 0.6, "Two"}}, 4.5, 10.0}});
    EXPECT_THROW((void)gap.finalText(10.0), ProviderError);
}

TEST(LocalWhisperAccumulator, FinalTextWithoutSpeechIsNoSpeechDetected) {
    const std::vector<Window> cases[] = {
        {{{}, 0, 3.0}},
        {{{}, 0, 3.0}, {{}, 0, 4.5}},
        {{{{0.2, 0.6, "[BLANK_AUDIO]"}}, 0, 3.0}},
    };
    for (const auto& windows : cases) {
        const LocalWhisperAccumulator accumulator = merged(windows);
        EXPECT_THROW((void)accumulator.finalText(accumulator.coveredUntil()), NoSpeechDetected);
    }
}

TEST(LocalWhisperAccumulator, DropsTheOldestCommittedWordsBeyondItsLimits) {
    struct Case {
        const char* name;
        std::size_t count;
        std::size_t bytesPerWord; // 0: each word is its number
        std::size_t remaining;
    };
    const Case cases[] = {
        {"3,001 words", 3'001, 0, 3'000},
        {"3,000 words", 3'000, 0, 3'000},
        {"40,005 bytes", 5, 8'001, 4},
        {"40,000 bytes", 5, 8'000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One window holds every word; a forward window aligned on the last one commits them all.
        Words words;
        for (std::size_t i = 0; i < c.count; ++i) {
            const double start = static_cast<double>(i) * 0.003;
            const std::string text = c.bytesPerWord > 0
                                         ? std::string(c.bytesPerWord, static_cast<char>('a' + i))
                                         : std::to_string(i);
            words.push_back({start, start + 0.002, text});
        }
        const LocalWhisperWord last = words.back();
        LocalWhisperAccumulator accumulator;
        accumulator.update(words, 0, 12.0);
        accumulator.update(Words{{0, last.end - last.start, last.text}}, last.start, 20.0);

        EXPECT_TRUE(accumulator.complete());
        ASSERT_EQ(accumulator.committed().size(), c.remaining);
        EXPECT_EQ(accumulator.committed().back(), last);
        EXPECT_EQ(accumulator.committed().front(), words[c.count - c.remaining]);
        const bool truncated = c.remaining < c.count;
        EXPECT_EQ(accumulator.truncated(), truncated);
        if (truncated)
            EXPECT_THROW((void)accumulator.finalText(20.0), ProviderError);
        else
            EXPECT_NO_THROW((void)accumulator.finalText(20.0));
    }
}

} // namespace
} // namespace vellorquin
