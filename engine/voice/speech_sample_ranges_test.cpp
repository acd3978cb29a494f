#include "engine/voice/speech_sample_ranges.h"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace corvenna {

void PrintTo(const SpeechSampleRange& range, std::ostream* out) {
    *out << "(" << range.start << ", " << range.end << ")";
}

namespace {

constexpr float kSpeech = 0.95f;
constexpr float kSilent = 0.2f;
constexpr std::int64_t kBlock = 4096;

std::vector<float> blocks(std::size_t count, float value) {
    return std::vector<float>(count, value);
}

std::vector<float> operator+(std::vector<float> first, const std::vector<float>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

VadSegmentationConfig with(void (*change)(VadSegmentationConfig&)) {
    auto config = VadSegmentationConfig::defaults();
    change(config);
    return config;
}

TEST(SpeechSampleRanges, CasesWithTheDefaultThresholds) {
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        std::int64_t length;
        VadSegmentationConfig config;
        std::vector<SpeechSampleRange> expected;
    };
    auto worked = blocks(60, kSpeech);
    worked[20] = 0.5f;
    worked[40] = worked[41] = 0.2f;
    const auto defaults = VadSegmentationConfig::defaults();
    // The last block ends speech, leaving a range of exactly (or one sample short of) the minimum speech.
    const std::vector<float> shortTail = blocks(5, kSilent) + blocks(1, kSpeech);
    const Case cases[] = {
        {"no probabilities", {}, 1000, defaults, {}},
        {"the worked example", worked, 245760, defaults, {{0, 165440}, {170432, 245760}}},
        {"speech from first to last block", blocks(53, kSpeech), 53 * kBlock, defaults, {{0, 53 * kBlock}}},
        {"80 blocks split without a candidate",
         blocks(80, kSpeech),
         327680,
         defaults,
         {{0, 218688}, {219584, 327680}}},
        {"54 blocks: the block past the maximum leaves speech",
         blocks(54, kSpeech),
         54 * kBlock,
         defaults,
         {{0, 218688}}},
        {"a final range of exactly the minimum speech",
         shortTail,
         5 * kBlock + 2400,
         defaults,
         {{5 * kBlock - 1600, 5 * kBlock + 2400}}},
        {"a final range one sample shorter", shortTail, 5 * kBlock + 2399, defaults, {}},
        {"three silent blocks do not end speech",
         blocks(4, kSpeech) + blocks(3, kSilent) + blocks(1, kSpeech),
         8 * kBlock,
         defaults,
         {{0, 8 * kBlock}}},
        {"the default minimum silence: the range ends where the pause began",
         blocks(4, kSpeech) + blocks(4, kSilent) + blocks(4, kSpeech),
         12 * kBlock,
         defaults,
         {{0, 4 * kBlock + 1600}, {8 * kBlock - 1600, 12 * kBlock}}},
        {"a minimum silence of 0.768 s also ends on the fourth silent block",
         blocks(4, kSpeech) + blocks(4, kSilent) + blocks(4, kSpeech),
         12 * kBlock,
         with([](auto& c) { c.minSilenceDuration = 0.768; }),
         {{0, 4 * kBlock + 1600}, {8 * kBlock - 1600, 12 * kBlock}}},
        {"a probability between the thresholds keeps a pending pause",
         blocks(4, kSpeech) + blocks(2, kSilent) + blocks(1, 0.8f) + blocks(1, kSilent) + blocks(2, kSpeech),
         10 * kBlock,
         defaults,
         {{0, 4 * kBlock + 1600}, {8 * kBlock - 1600, 10 * kBlock}}},
        {"a probability between the thresholds neither starts nor ends a range",
         blocks(3, 0.8f) + blocks(2, kSpeech) + blocks(3, 0.8f),
         8 * kBlock,
         defaults,
         {{3 * kBlock - 1600, 8 * kBlock}}},
        {"NaN is neither speech nor silence",
         blocks(2, kSpeech) + blocks(4, std::numeric_limits<float>::quiet_NaN()),
         6 * kBlock,
         defaults,
         {{0, 6 * kBlock}}},
        {"an infinite maximum never splits",
         blocks(200, kSpeech),
         200 * kBlock,
         with([](auto& c) { c.maxSpeechDuration = std::numeric_limits<double>::infinity(); }),
         {{0, 200 * kBlock}}},
        {"two ranges closer than two pads meet in the middle",
         blocks(2, kSpeech) + blocks(4, kSilent) + blocks(2, kSpeech),
         8 * kBlock,
         with([](auto& c) { c.speechPadding = 0.6; }),
         {{0, 16384}, {16384, 32768}}},
        {"the last range never ends after the signal",
         blocks(3, kSpeech),
         2 * kBlock + 10,
         defaults,
         {{0, 2 * kBlock + 10}}},
        {"a signal shorter than its blocks drops what lies beyond it",
         blocks(2, kSilent) + blocks(2, kSpeech),
         kBlock,
         defaults,
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detectSpeechSampleRanges(c.probabilities, c.length, 0.85f, c.config), c.expected) << c.name;
    }
}

TEST(SpeechSampleRanges, SplitCandidatesAndTheirChoice) {
    // 0.256 s as the minimum pause at the maximum: a one-block pause is no candidate, a two-block pause is.
    auto config = VadSegmentationConfig::defaults();
    config.minSilenceAtMaxSpeech = 0.256;
    config.speechPadding = 0;
    auto oneBlockPause = blocks(60, kSpeech);
    oneBlockPause[20] = kSilent;
    EXPECT_EQ(detectSpeechSampleRanges(oneBlockPause, 60 * kBlock, 0.85f, config),
              (std::vector<SpeechSampleRange>{{0, 54 * kBlock}, {55 * kBlock, 60 * kBlock}}));
    auto twoBlockPause = oneBlockPause;
    twoBlockPause[21] = kSilent;
    EXPECT_EQ(detectSpeechSampleRanges(twoBlockPause, 60 * kBlock, 0.85f, config),
              (std::vector<SpeechSampleRange>{{0, 20 * kBlock}, {22 * kBlock, 60 * kBlock}}));

    // No pause quiet enough for the split threshold: the longest one wins, or the latest one.
    auto loud = blocks(60, kSpeech);
    loud[10] = loud[30] = loud[31] = loud[45] = 0.5f;
    config = VadSegmentationConfig::defaults();
    config.speechPadding = 0;
    EXPECT_EQ(detectSpeechSampleRanges(loud, 60 * kBlock, 0.85f, config),
              (std::vector<SpeechSampleRange>{{0, 30 * kBlock}, {32 * kBlock, 60 * kBlock}}));
    config.useMaxPossibleSilenceAtMaxSpeech = false;
    EXPECT_EQ(detectSpeechSampleRanges(loud, 60 * kBlock, 0.85f, config),
              (std::vector<SpeechSampleRange>{{0, 45 * kBlock}, {46 * kBlock, 60 * kBlock}}));

    // The only candidate ends at the block that passes the maximum: the scan leaves speech after the cut.
    auto lateCandidate = blocks(60, kSpeech);
    lateCandidate[53] = kSilent;
    config = VadSegmentationConfig::defaults();
    config.speechPadding = 0;
    EXPECT_EQ(detectSpeechSampleRanges(lateCandidate, 60 * kBlock, 0.85f, config),
              (std::vector<SpeechSampleRange>{{0, 53 * kBlock}, {55 * kBlock, 60 * kBlock}}));

    // A split that resumes at an earlier pause on a silent block starts a new pause at that block: the pause
    // pending since block 53 is replaced by one from block 54, which ends the new range there.
    auto resumeIntoPause = blocks(70, kSpeech);
    resumeIntoPause[30] = resumeIntoPause[31] = kSilent;
    for (int i = 53; i < 59; ++i)
        resumeIntoPause[i] = kSilent;
    EXPECT_EQ(detectSpeechSampleRanges(resumeIntoPause, 70 * kBlock, 0.85f, config),
              (std::vector<SpeechSampleRange>{
                  {0, 30 * kBlock}, {32 * kBlock, 54 * kBlock}, {59 * kBlock, 70 * kBlock}}));
}

TEST(SpeechSampleRanges, SilenceThresholdFollowsTheConfiguration) {
    // negativeThreshold 0.4: speech from 0.55 on, silence below 0.4.
    auto config = VadSegmentationConfig::defaults();
    config.negativeThreshold = 0.4f;
    config.speechPadding = 0;
    const float speech = config.speechThreshold(0.85f);
    EXPECT_FLOAT_EQ(speech, 0.55f);
    const auto probabilities = blocks(3, 0.6f) + blocks(4, 0.45f) + blocks(4, 0.3f);
    EXPECT_EQ(detectSpeechSampleRanges(probabilities, 11 * kBlock, speech, config),
              (std::vector<SpeechSampleRange>{{0, 7 * kBlock}}));
}

} // namespace
} // namespace corvenna
