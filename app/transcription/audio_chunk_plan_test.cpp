#include "app/transcription/audio_chunk_plan.h"

#include <gtest/gtest.h>
#include <limits>

namespace vellorquin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AudioChunkPlan, CutsIntoOverlappingRangesEndingExactlyAtTheDuration) {
    struct Case {
        double duration, maximum, overlap;
        std::vector<AudioChunkRange> expected;
    } cases[] = {
        {599, 600, 2, {{0, 599}}},
        {600, 600, 2, {{0, 600}}},
        {600.5, 600, 2, {{0, 600}, {598, 600.5}}},
        {1198, 600, 2, {{0, 600}, {598, 1198}}},
        {1198.5, 600, 2, {{0, 600}, {598, 1198}, {1196, 1198.5}}},
        {1200.5, 600, 2, {{0, 600}, {598, 1198}, {1196, 1200.5}}},
        {0.01, 600, 2, {{0, 0.01}}},
        {1800, 600, 0, {{0, 600}, {600, 1200}, {1200, 1800}}},
        {25, 10, 5, {{0, 10}, {5, 15}, {10, 20}, {15, 25}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioChunkPlan::ranges(c.duration, c.maximum, c.overlap), c.expected)
            << c.duration << " / " << c.maximum << " / " << c.overlap;
    }
}

TEST(AudioChunkPlan, UnusableArgumentsGiveAnEmptyPlan) {
    struct Case {
        double duration, maximum, overlap;
    } cases[] = {
        {0, 600, 2},
        {-5, 600, 2},
        {kInfinity, 600, 2},
        {kNaN, 600, 2},
        {100, 0, 0},
        {100, -600, 2},
        {100, kInfinity, 2},
        {100, kNaN, 2},
        {100, 600, -1},
        {100, 600, kNaN},
        {100, 600, kInfinity},
        {100, 600, 600},
        {100, 600, 601},
        // A plan too long to hold, and one whose step of 2^-53 s is lost in rounding next to 1 s.
        {1e20, 600, 2},
        {1 + 0x1p-52, 1, 1 - 0x1p-53},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(AudioChunkPlan::ranges(c.duration, c.maximum, c.overlap).empty())
            << c.duration << " / " << c.maximum << " / " << c.overlap;
    }
}

TEST(AudioChunkPlan, PlansUpToTwoToTheTwentiethRanges) {
    // 600 + (2^20 - 1) * 598 seconds: exactly 2^20 ranges, the last one full length.
    const double duration = 600 + ((1 << 20) - 1) * 598.0;
    const auto plan = AudioChunkPlan::ranges(duration, 600, 2);
    ASSERT_EQ(plan.size(), std::size_t{1} << 20);
    EXPECT_EQ(plan.back(), (AudioChunkRange{duration - 600, duration}));
    EXPECT_TRUE(AudioChunkPlan::ranges(duration + 1, 600, 2).empty());
}

TEST(AudioChunkPlan, EveryRangeButTheLastHasTheMaximumLengthAndNeighboursOverlapExactly) {
    const auto plan = AudioChunkPlan::ranges(7261.25, 600, 2);
    ASSERT_EQ(plan.size(), 13u);
    EXPECT_EQ(plan.front().start, 0);
    EXPECT_EQ(plan.back().end, 7261.25);
    for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
        EXPECT_EQ(plan[i].end - plan[i].start, 600) << i;
        EXPECT_EQ(plan[i].end - plan[i + 1].start, 2) << i;
    }
    EXPECT_LE(plan.back().end - plan.back().start, 600);
}

} // namespace
} // namespace vellorquin
