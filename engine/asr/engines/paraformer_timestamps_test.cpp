#include "engine/asr/engines/paraformer_timestamps.h"

#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

const TokenVocabulary kVocabulary{{0, "<blank>"},  {1, "<s>"},    {2, "</s>"}, {3, "ab@@"}, {4, "c"},
                                  {5, "\u2581de"}, {6, "\u2581"}, {7, "x@@"},  {8, "y"},    {9, ""}};

// One weight of 0.34 per frame: each frame's three sub-steps reach one, so N + 1 frames fire N + 1 times (the
// firing times are 0.04 + 0.06 k s) and no rescaling happens.
std::vector<float> weightsFor(std::size_t tokens) {
    return std::vector<float>(tokens + 1, 0.34f);
}

// 16 kHz audio of `seconds` whose 10 ms frames listed are a constant 0.1, the rest silent.
std::vector<float> audioWithFrames(double seconds, const std::vector<int>& loudFrames) {
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (const int frame : loudFrames)
        std::fill_n(audio.begin() + frame * 160, 160, 0.1f);
    return audio;
}

void expectSegments(const std::vector<TimestampedSegment>& actual,
                    const std::vector<TimestampedSegment>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << i;
        EXPECT_NEAR(actual[i].startTime, expected[i].startTime, 1e-9) << i;
        EXPECT_NEAR(actual[i].endTime, expected[i].endTime, 1e-9) << i;
    }
}

TEST(ParaformerTimestamps, FineFiringSubtractsOneNotTheThreshold) {
    std::vector<float> upsampled(12, 0.5f);
    upsampled.push_back(0.45f);
    EXPECT_THAT(ParaformerTimestamps::cifWoHiddenFireIndices(upsampled, 0.9999f),
                ElementsAre(1, 3, 5, 7, 9, 11));
    EXPECT_THAT(ParaformerTimestamps::cifWoHiddenFireIndices(std::vector<float>{2.5f, 0.0f, 0.0f}, 1.0f),
                ElementsAre(0, 1));
    EXPECT_TRUE(ParaformerTimestamps::cifWoHiddenFireIndices({}, 1.0f).empty());
}

TEST(ParaformerTimestamps, EnvelopeSmoothingAndPercentile) {
    std::vector<float> audio(330, 0.0f);
    std::fill_n(audio.begin() + 160, 160, 0.5f);
    // Two whole hops; the last ten samples are ignored.
    EXPECT_THAT(ParaformerTimestamps::energyEnvelope(audio, 16000, 0.01), ElementsAre(0.0f, 0.5f));
    EXPECT_TRUE(ParaformerTimestamps::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    EXPECT_THAT(ParaformerTimestamps::energyEnvelope(std::vector<float>{3.0f, -4.0f}, 1.0, 0.1),
                ElementsAre(3.0f, 4.0f));

    // Long audio, frames in groups and a remainder: each frame's value is its own sum in order, to the bit.
    std::vector<float> speech(16000 * 3 + 1234);
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = std::sin(0.37f * static_cast<float>(i)) * (0.1f + static_cast<float>(i % 977) / 977.0f);
    std::vector<float> plain;
    for (std::size_t k = 0; (k + 1) * 160 <= speech.size(); ++k) {
        float sum = 0.0f;
        for (std::size_t i = k * 160; i < (k + 1) * 160; ++i)
            sum += speech[i] * speech[i];
        plain.push_back(std::sqrt(sum / 160.0f));
    }
    EXPECT_EQ(ParaformerTimestamps::energyEnvelope(speech, 16000, 0.01), plain);

    EXPECT_THAT(ParaformerTimestamps::smooth(std::vector<float>{0, 3, 0, 0, 6}, 3),
                Pointwise(FloatNear(1e-6f), std::vector<float>{1.5f, 1.0f, 1.0f, 2.0f, 3.0f}));
    EXPECT_THAT(ParaformerTimestamps::smooth(std::vector<float>{1, 5}, 3), ElementsAre(1.0f, 5.0f));
    EXPECT_THAT(ParaformerTimestamps::smooth(std::vector<float>{1, 5, 9}, 1), ElementsAre(1.0f, 5.0f, 9.0f));

    EXPECT_EQ(ParaformerTimestamps::percentile({}, 0.5f), 0.0f);
    EXPECT_EQ(ParaformerTimestamps::percentile(std::vector<float>{4, 1, 3, 2}, 0.5f), 2.0f);
    EXPECT_EQ(ParaformerTimestamps::percentile(std::vector<float>{4, 1, 3, 2}, 0.1f), 1.0f);
    EXPECT_EQ(ParaformerTimestamps::percentile(std::vector<float>{4, 1, 3, 2}, 1.0f), 4.0f);
    EXPECT_EQ(ParaformerTimestamps::percentile(std::vector<float>{4, 1, 3, 2}, 7.0f), 4.0f);
    // A long envelope: the value a full sort puts at the truncated position, for every asked share.
    std::vector<float> many;
    for (int i = 0; i < 3071; ++i)
        many.push_back(std::fmod(static_cast<float>(i) * 0.618034f, 1.0f) * static_cast<float>(1 + i % 7));
    std::vector<float> sorted = many;
    std::sort(sorted.begin(), sorted.end());
    for (const float q : {0.0f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f}) {
        const auto index = static_cast<std::size_t>(std::trunc(static_cast<float>(sorted.size() - 1) * q));
        EXPECT_EQ(ParaformerTimestamps::percentile(many, q), sorted[index]) << q;
    }
}

TEST(ParaformerTimestamps, SilentAudioFallsBackToSegmentsBackToBack) {
    const std::vector<int> ids{8, 8, 8, 8, 8};
    // Four frames of 0.5: firings at sub-steps 1, 3, ..., 11, so 0.02, 0.06, ..., 0.22 s and no rescaling.
    const auto segments = ParaformerTimestamps::decodeWithTimestamps(
        ids, kVocabulary, std::vector<float>(4, 0.5f), std::vector<float>(8000, 0.0f));
    expectSegments(segments,
                   {{0.0, 0.1, "y"}, {0.1, 0.2, "y"}, {0.2, 0.3, "y"}, {0.3, 0.4, "y"}, {0.4, 0.5, "y"}});
}

TEST(ParaformerTimestamps, AudioOfOneHopOrLessOnlyFallsBack) {
    const std::vector<int> ids{8, 4};
    const auto segments = ParaformerTimestamps::decodeWithTimestamps(ids, kVocabulary, weightsFor(2),
                                                                     std::vector<float>(160, 0.3f));
    expectSegments(segments, {{0.0, 0.01, "y"}, {0.01, 0.01, "c"}});
}

TEST(ParaformerTimestamps, TooManyFiringsAreRescaledToTheTokenCount) {
    // Unscaled, the first firing is at 0.02 s and the run at 0–20 ms is nearest; rescaled to three firings
    // it is at 0.08 s, nearer the run at 120–160 ms.
    const auto segments = ParaformerTimestamps::decodeWithTimestamps(
        std::vector<int>{8, 4}, kVocabulary, std::vector<float>(4, 0.5f),
        audioWithFrames(1.0, {0, 1, 13, 14, 15}));
    expectSegments(segments, {{0.12, 0.16, "y"}, {0.16, 0.56, "c"}});
}

TEST(ParaformerTimestamps, TokensSnapToVoicedRunsOfThreeFramesOrMore) {
    struct Case {
        std::vector<int> loud;
        TimestampedSegment expected;
    };
    const std::vector<Case> cases{
        // Smoothed, one loud frame at the start is a run of two frames: ignored, the typical 0.6 s (as a
        // 32-bit
        // float) follows.
        {{0}, {0.0, static_cast<double>(0.6f), "y"}},
        // Two loud frames make a run of three (0–20 ms).
        {{0, 1}, {0.0, 0.02, "y"}},
        // Runs at 0–20 ms and 50–90 ms are equally far from the firing at 40 ms: the earlier one.
        {{0, 1, 6, 7, 8}, {0.0, 0.02, "y"}},
        // A run nearer the firing (40–70 ms) wins over an earlier one.
        {{0, 1, 5, 6}, {0.04, 0.07, "y"}},
    };
    for (const auto& c : cases) {
        const auto segments = ParaformerTimestamps::decodeWithTimestamps(
            std::vector<int>{8}, kVocabulary, weightsFor(1), audioWithFrames(1.0, c.loud));
        SCOPED_TRACE(::testing::PrintToString(c.loud));
        expectSegments(segments, {c.expected});
    }
}

TEST(ParaformerTimestamps, ContinuationPiecesJoinTheNextOne) {
    const auto audio = std::vector<float>(16000, 0.0f);
    expectSegments(ParaformerTimestamps::decodeWithTimestamps(std::vector<int>{3, 4, 5}, kVocabulary,
                                                              weightsFor(3), audio),
                   {{0.0, 0.2, "abc"}, {0.2, 0.6, "de"}});
    // A piece that is only the word mark yields nothing; a last piece keeps its text without the marker.
    expectSegments(ParaformerTimestamps::decodeWithTimestamps(std::vector<int>{6, 4, 7}, kVocabulary,
                                                              weightsFor(3), audio),
                   {{0.1, 0.2, "c"}, {0.2, 0.6, "x"}});
}

TEST(ParaformerTimestamps, NoUsableTokenOrTooFewFiringsGiveNothing) {
    const auto audio = std::vector<float>(16000, 0.0f);
    // Ids below 3, ids without a piece and empty pieces are not tokens.
    EXPECT_TRUE(ParaformerTimestamps::decodeWithTimestamps(std::vector<int>{0, 1, 2, 9, 99}, kVocabulary,
                                                           weightsFor(2), audio)
                    .empty());
    EXPECT_TRUE(ParaformerTimestamps::decodeWithTimestamps(std::vector<int>{8}, kVocabulary,
                                                           std::vector<float>{}, audio)
                    .empty());
}

} // namespace
} // namespace corvenna
