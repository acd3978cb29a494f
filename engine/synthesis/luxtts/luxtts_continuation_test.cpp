#include "engine/synthesis/luxtts/luxtts_continuation.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace corvenna {
namespace {

namespace C = LuxTtsContinuation;
using Ids = std::vector<std::int64_t>;

constexpr std::int64_t kComma = 1, kStop = 2, kSpace = 3, kWord = 9;
const C::TokenIdSet kPause{kComma, kStop};
const C::TokenIdSet kBoundary{kComma, kStop, kSpace};

std::vector<std::size_t> lengths(const std::vector<Ids>& spans) {
    std::vector<std::size_t> out;
    for (const auto& span : spans)
        out.push_back(span.size());
    return out;
}

TEST(LuxTtsContinuation, MaxSpanTokensKeepsSlotsAndFrameBudget) {
    EXPECT_EQ(C::maxSpanTokens(400, 200, 1.0), 55);  // slots: 255 - 200
    EXPECT_EQ(C::maxSpanTokens(2000, 200, 1.0), 46); // budget: floor(468 / 10)
    EXPECT_EQ(C::maxSpanTokens(2000, 200, 2.0), 55); // a faster pace fits more tokens
    EXPECT_EQ(C::maxSpanTokens(100, 20, 1.0), 93);   // floor(468 / 5)
    EXPECT_EQ(C::maxSpanTokens(100, 254, 1.0), 1);   // one slot left
    EXPECT_EQ(C::maxSpanTokens(100, 300, 1.0), 1);   // none left: still at least 1
    EXPECT_EQ(C::maxSpanTokens(0, 20, 1.0), 102);    // unknown pace: only the slots
    EXPECT_EQ(C::maxSpanTokens(100, 0, 1.0), 102);
    EXPECT_EQ(C::maxSpanTokens(100, 20, 0.0), 102);
    EXPECT_EQ(C::maxSpanTokens(100, 20, -1.0), 102);
    EXPECT_EQ(C::maxSpanTokens(1000000, 1, 1.0), 1); // budget 0
}

TEST(LuxTtsContinuation, ChunksBalanceSpansAndPreferBoundaries) {
    Ids tokens(250, kWord);
    tokens[59] = kSpace;  // a cut at 60 is 23 from the first target 83
    tokens[104] = kSpace; // beyond the first span's limit of 100
    const auto spans = C::chunks(tokens, 100, kBoundary);
    EXPECT_EQ(lengths(spans), (std::vector<std::size_t>{60, 95, 95}));
    Ids joined;
    for (const auto& span : spans)
        joined.insert(joined.end(), span.begin(), span.end());
    EXPECT_EQ(joined, tokens);
}

TEST(LuxTtsContinuation, ChunksWithoutBoundariesCutAtTheTarget) {
    EXPECT_EQ(lengths(C::chunks(Ids(250, kWord), 100, kBoundary)), (std::vector<std::size_t>{83, 84, 83}));
    EXPECT_EQ(lengths(C::chunks(Ids(250, kWord), 100, {})), (std::vector<std::size_t>{83, 84, 83}));
    EXPECT_EQ(lengths(C::chunks(Ids(7, kWord), 2, kBoundary)), (std::vector<std::size_t>{2, 2, 2, 1}));
    EXPECT_EQ(lengths(C::chunks(Ids(5, kWord), 1, kBoundary)), (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

TEST(LuxTtsContinuation, ChunksNeverExceedTheLimit) {
    Ids tokens(20, kWord); // two spans of 10 at most: the first must end at 10 for the rest to fit
    tokens[7] = kComma;    // cut 8 would leave 12 for the last span
    tokens[11] = kComma;   // cut 12 would make the first span too long
    EXPECT_EQ(lengths(C::chunks(tokens, 10, kBoundary)), (std::vector<std::size_t>{10, 10}));
}

TEST(LuxTtsContinuation, ChunksEqualDistanceKeepsTheFirstFound) {
    Ids tokens(30, kWord); // limit 20: 2 spans, target 15, window ±5, lo 10, hi 20
    tokens[12] = kSpace;   // cut 13, distance 2
    tokens[16] = kSpace;   // cut 17, distance 2
    EXPECT_EQ(lengths(C::chunks(tokens, 20, kBoundary)), (std::vector<std::size_t>{13, 17}));
}

TEST(LuxTtsContinuation, ChunksOfShortInput) {
    EXPECT_TRUE(C::chunks(Ids{}, 10, kBoundary).empty());
    EXPECT_EQ(C::chunks(Ids{1, 2, 3}, 3, kBoundary), (std::vector<Ids>{{1, 2, 3}}));
}

TEST(LuxTtsContinuation, ExpectedPausesIgnoreTheClosingPunctuation) {
    EXPECT_EQ(C::expectedPauseCount(Ids{kWord, kWord, kComma, kStop, kSpace}, kPause, kBoundary), 0);
    EXPECT_EQ(C::expectedPauseCount(Ids{kWord, kComma, kWord, kComma, kStop, kSpace}, kPause, kBoundary), 1);
    EXPECT_EQ(C::expectedPauseCount(Ids{kComma, kSpace}, kPause, kBoundary), 0);
    EXPECT_EQ(C::expectedPauseCount(Ids{}, kPause, kBoundary), 0);
    EXPECT_EQ(C::expectedPauseCount(Ids{kWord, kComma, kStop}, kPause, {}), 2); // nothing dropped
}

TEST(LuxTtsContinuation, TextPausePositionsOfMarksWithoutTokens) {
    EXPECT_EQ(C::textPausePositions("a...b"), (std::vector<double>{0.2}));
    EXPECT_EQ(C::textPausePositions("\u2026"), (std::vector<double>{0.0}));
    EXPECT_EQ(C::textPausePositions("a, b. c"), std::vector<double>{});
    EXPECT_EQ(C::textPausePositions(""), std::vector<double>{});
    EXPECT_EQ(C::textPausePositions("(\u00E9)\u00AB"), (std::vector<double>{0.0, 2.0 / 4, 3.0 / 4}));
    EXPECT_EQ(C::textPausePositions("....x"), (std::vector<double>{0.0})); // the fourth dot stands alone
    // An emoji is one character: "[" sits at 2 of 3.
    EXPECT_EQ(C::textPausePositions("\U0001F44D\U0001F3FDa["), (std::vector<double>{2.0 / 3}));
}

TEST(LuxTtsContinuation, SpanAllowancesFollowTheTokenShares) {
    const std::vector<std::int64_t> spans{10, 10};
    EXPECT_EQ(C::spanPauseAllowances(spans, std::vector<double>{0.99}), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(C::spanPauseAllowances(spans, std::vector<double>{1.0}), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(C::spanPauseAllowances(spans, std::vector<double>{0.25, 0.49, 0.5}),
              (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(C::spanPauseAllowances({}, std::vector<double>{0.5}), std::vector<std::int64_t>{});
    EXPECT_EQ(C::spanPauseAllowances(std::vector<std::int64_t>{0, 0}, std::vector<double>{0.5}),
              (std::vector<std::int64_t>{0, 0}));
}

TEST(LuxTtsContinuation, FitPromptLengthCutsOrPads) {
    std::vector<float> samples(1000, 1.0f);
    C::fitPromptLength(samples, 3);
    EXPECT_EQ(samples.size(), 768u);
    samples.assign(1000, 1.0f);
    C::fitPromptLength(samples, 5);
    ASSERT_EQ(samples.size(), 1280u);
    EXPECT_EQ(samples[999], 1.0f);
    EXPECT_EQ(std::accumulate(samples.begin() + 1000, samples.end(), 0.0f), 0.0f);
    C::fitPromptLength(samples, -2);
    EXPECT_TRUE(samples.empty());
}

TEST(LuxTtsContinuation, EndsWithPausePunctuationSkipsSpaces) {
    EXPECT_TRUE(C::endsWithPausePunctuation(Ids{kWord, kStop, kSpace}, kPause, kBoundary));
    EXPECT_TRUE(C::endsWithPausePunctuation(Ids{kWord, kComma}, kPause, kBoundary));
    EXPECT_FALSE(C::endsWithPausePunctuation(Ids{kWord, kSpace}, kPause, kBoundary));
    EXPECT_FALSE(C::endsWithPausePunctuation(Ids{kSpace, kSpace}, kPause, kBoundary));
    EXPECT_FALSE(C::endsWithPausePunctuation(Ids{}, kPause, kBoundary));
}

// Bursts of a constant level at the given windows of 480 samples (48 kHz).
std::vector<float> bursts(std::int64_t windows,
                          const std::vector<std::pair<std::int64_t, std::int64_t>>& loud) {
    std::vector<float> samples(static_cast<std::size_t>(windows * 480), 0.0f);
    for (const auto& [from, to] : loud)
        for (auto i = from * 480; i < to * 480; ++i)
            samples[static_cast<std::size_t>(i)] = (i % 2 == 0) ? 0.5f : -0.5f;
    return samples;
}

TEST(LuxTtsContinuation, SpeechRunsNeedFiftyMilliseconds) {
    EXPECT_EQ(C::speechRuns(std::vector<float>(48000, 0.0f), 48000), (C::SpeechRuns{{}, 480}));
    EXPECT_EQ(C::speechRuns(bursts(20, {{2, 6}}), 48000).runs, std::vector<C::WindowRange>{}); // 40 ms
    EXPECT_EQ(C::speechRuns(bursts(20, {{2, 7}}), 48000).runs, (std::vector<C::WindowRange>{{2, 7}}));
    EXPECT_EQ(C::speechRuns(bursts(20, {{15, 20}}), 48000).runs, (std::vector<C::WindowRange>{{15, 20}}));
    EXPECT_EQ(C::speechRuns({}, 48000), (C::SpeechRuns{{}, 1}));
    EXPECT_EQ(C::speechRuns(std::vector<float>(10, 1.0f), 0), (C::SpeechRuns{{}, 1}));
    EXPECT_EQ(C::speechRuns(std::vector<float>(100, 1.0f), 48000), (C::SpeechRuns{{}, 480}));
}

TEST(LuxTtsContinuation, SpeechRunsThresholdIsFortyFiveDecibelsBelowThePeak) {
    auto samples = bursts(30, {{0, 10}});
    // -40 dB is speech, -50 dB is not.
    for (std::size_t i = 10 * 480; i < 20 * 480; ++i)
        samples[i] = 0.005f;
    for (std::size_t i = 20 * 480; i < 30 * 480; ++i)
        samples[i] = 0.5f * 0.00316f;
    EXPECT_EQ(C::speechRuns(samples, 48000).runs, (std::vector<C::WindowRange>{{0, 20}}));
}

TEST(LuxTtsContinuation, InnerPausesNeedEightyMilliseconds) {
    const C::SpeechRuns runs{{{0, 10}, {17, 30}, {38, 50}}, 480}; // gaps of 7 and 8 windows
    EXPECT_EQ(C::innerPauseCount(runs, 48000), 1);
    EXPECT_EQ(C::innerPauseCount(C::SpeechRuns{{{0, 10}}, 480}, 48000), 0);
    EXPECT_EQ(C::innerPauseCount(C::speechRuns(bursts(60, {{0, 10}, {20, 30}, {34, 45}}), 48000), 48000), 1);
}

TEST(LuxTtsContinuation, CrossfadeBlendsTheTailAndAppendsTheRest) {
    std::vector<float> output(5000, 1.0f);
    C::appendWithCrossfade(std::vector<float>(1000, 0.0f), output, 1440);
    ASSERT_EQ(output.size(), 5000u); // all 1000 samples blended, nothing appended
    EXPECT_EQ(output[3999], 1.0f);
    EXPECT_EQ(output[4000], 1.0f);
    EXPECT_EQ(output[4999], 0.0f);

    std::vector<float> joined(3000, 1.0f);
    std::vector<float> chunk(2000, 0.0f);
    C::appendWithCrossfade(chunk, joined, 1440);
    ASSERT_EQ(joined.size(), 3000u + 2000u - 1440u);
    EXPECT_EQ(joined[1560], 1.0f);
    EXPECT_NEAR(joined[1560 + 719], 1.0f - 719.0f / 1439.0f, 1e-6);
    EXPECT_EQ(joined[2999], 0.0f);

    std::vector<float> single{1.0f};
    C::appendWithCrossfade(std::vector<float>{0.0f, 2.0f}, single, 1);
    EXPECT_EQ(single, (std::vector<float>{0.5f, 2.0f}));

    std::vector<float> empty;
    C::appendWithCrossfade(std::vector<float>{3.0f}, empty, 1440);
    EXPECT_EQ(empty, std::vector<float>{3.0f});
    C::appendWithCrossfade({}, empty, 1440);
    EXPECT_EQ(empty, std::vector<float>{3.0f});
    C::appendWithCrossfade(std::vector<float>{4.0f}, empty, 0);
    EXPECT_EQ(empty, (std::vector<float>{3.0f, 4.0f}));
}

} // namespace
} // namespace corvenna
