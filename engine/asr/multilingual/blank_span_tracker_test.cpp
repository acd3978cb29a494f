#include "engine/asr/multilingual/blank_span_tracker.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

// Windows of 1280 samples: 's' speech (0.1), '.' quiet (0).
std::vector<float> windows(std::string_view pattern) {
    std::vector<float> samples;
    for (const char window : pattern)
        samples.insert(samples.end(), BlankSpanTracker::windowSamples, window == 's' ? 0.1f : 0.0f);
    return samples;
}

TEST(BlankSpanTracker, ClosesSpansAfterTwoQuietWindows) {
    struct Case {
        const char* pattern;
        std::vector<std::int64_t> startFrames;
        std::vector<std::int64_t> lastSpeechFrames;
        std::vector<std::int64_t> preRollFrames;
    };
    const std::vector<Case> cases{
        {"s..", {}, {}, {}},         // one speech window never qualifies
        {"....ss..", {4}, {5}, {3}}, // pre-roll of at most three windows
        {".s.s..ss..",
         {1, 6},
         {3, 7},
         {1, 0}},            // one quiet window keeps a span open; closing empties the pre-roll
        {"ss.", {}, {}, {}}, // still open
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        BlankSpanTracker tracker(0.0025f);
        const auto spans = tracker.update(windows(c.pattern), 0);
        std::vector<std::int64_t> starts, lasts, preRolls;
        for (const auto& span : spans) {
            starts.push_back(span.startFrame);
            lasts.push_back(span.lastSpeechFrame);
            preRolls.push_back(span.preRollFrames);
            EXPECT_EQ(static_cast<std::int64_t>(span.audio.size()),
                      (span.lastSpeechFrame - span.startFrame + 3 + span.preRollFrames) * 1280);
        }
        EXPECT_EQ(starts, c.startFrames);
        EXPECT_EQ(lasts, c.lastSpeechFrames);
        EXPECT_EQ(preRolls, c.preRollFrames);
    }
}

TEST(BlankSpanTracker, AnOpenSpanClosesAtTheEndAndAnOverlongOneNeverQualifies) {
    BlankSpanTracker tracker(0.0025f);
    EXPECT_TRUE(tracker.update(windows("ss"), 10).empty());
    const auto span = tracker.closeOpenSpan();
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->startFrame, 10);
    EXPECT_FALSE(tracker.spanOpen());

    BlankSpanTracker overlong(0.0025f);
    EXPECT_TRUE(overlong.update(windows(std::string(200, 's') + ".."), 0).empty());
}

TEST(BlankSpanTracker, AChunkShorterThanAWindowChangesNothing) {
    BlankSpanTracker tracker(0.0025f);
    EXPECT_TRUE(tracker.update(std::vector<float>(1279, 0.5f), 0).empty());
    EXPECT_FALSE(tracker.spanOpen());
}

TEST(BlankSpanTracker, Settings) {
    struct ThresholdCase {
        const char* value;
        float expected;
    };
    for (const auto& c :
         {ThresholdCase{nullptr, 0.0025f}, ThresholdCase{"0", 0}, ThresholdCase{"-1", -1},
          ThresholdCase{"abc", 0.0025f}, ThresholdCase{" 0.01", 0.0025f}, ThresholdCase{"1e-2", 0.01f}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_FLOAT_EQ(BlankSpanTracker::parseRescueRmsThreshold(
                            c.value ? std::optional<std::string_view>(c.value) : std::nullopt),
                        c.expected);
    }
    struct EnabledCase {
        const char* value;
        bool expected;
    };
    for (const auto& c : {EnabledCase{nullptr, true}, EnabledCase{"0", true}, EnabledCase{"FALSE", true},
                          EnabledCase{"No", true}, EnabledCase{"1", false}, EnabledCase{"true", false},
                          EnabledCase{"off", false}, EnabledCase{"", false}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EQ(BlankSpanTracker::parseBlankRescueEnabled(c.value ? std::optional<std::string_view>(c.value)
                                                                    : std::nullopt),
                  c.expected);
    }
}

TEST(BlankSpanTracker, LexicalContent) {
    struct Case {
        const char* text;
        bool expected;
    };
    for (const auto& c :
         {Case{"", false}, Case{"\u2581", false}, Case{"?!", false}, Case{" ,", false}, Case{"a", true},
          Case{"7", true}, Case{"\u2581\u00e9", true}, Case{"\u3042", true}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BlankSpanTracker::containsLexicalContent(c.text), c.expected);
    }
}

} // namespace
} // namespace corvenna
