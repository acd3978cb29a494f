#include "engine/diarization/end_to_end/speaker_cache_scoring.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

namespace scoring = speaker_cache_scoring;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(SpeakerCacheScoring, LowScoresAreDisabled) {
    // Two speakers, four frames. Speaker 0 has three positive frames, speaker 1 one.
    std::vector<float> predictions = {0.9f, 0.4f, 0.8f, 0.9f, 0.7f, 0.6f, 0.9f, nan};
    std::vector<float> scores = {1.0f, 1.0f, 0.0f, 2.0f, -0.5f, -1.0f, 3.0f, 1.0f};
    scoring::disableLowScores(scores, predictions, 4, 2, 2);
    // Speaker 0: frames 0 and 3 positive (2 ≥ 2), so frames 1 (score 0) and 2 (−0.5) go.
    EXPECT_EQ(scores[0], 1.0f);
    EXPECT_EQ(scores[2], -inf);
    EXPECT_EQ(scores[4], -inf);
    EXPECT_EQ(scores[6], 3.0f);
    // Speaker 1: 0.4 and NaN are not above 0.5; one positive frame is below the minimum, so −1 stays.
    EXPECT_EQ(scores[1], -inf);
    EXPECT_EQ(scores[3], 2.0f);
    EXPECT_EQ(scores[5], -1.0f);
    EXPECT_EQ(scores[7], -inf);
}

TEST(SpeakerCacheScoring, BoostsGoToTheBestFiniteScoresEarlierFramesFirst) {
    // One speaker, five frames; ties at 2 between frames 1 and 3.
    std::vector<float> scores = {1.0f, 2.0f, -inf, 2.0f, 0.5f};
    scoring::boostTopKScores(scores, 5, 1, 2, 10.0f);
    EXPECT_EQ(scores, (std::vector<float>{1.0f, 12.0f, -inf, 12.0f, 0.5f}));
    std::vector<float> tie = {2.0f, 2.0f, 2.0f};
    scoring::boostTopKScores(tie, 3, 1, 1, 1.0f);
    EXPECT_EQ(tie, (std::vector<float>{3.0f, 2.0f, 2.0f}));
    // Fewer finite scores than k: all of them; NaN is skipped; k ≤ 0 does nothing.
    std::vector<float> few = {-inf, nan, 1.0f};
    scoring::boostTopKScores(few, 3, 1, 5, 1.0f);
    EXPECT_EQ(few[2], 2.0f);
    std::vector<float> none = {1.0f};
    scoring::boostTopKScores(none, 1, 1, 0, 1.0f);
    EXPECT_EQ(none[0], 1.0f);
}

TEST(SpeakerCacheScoring, TopKListsSpeakerBlocksWithSilenceSlots) {
    // Two speakers, three frames plus one silence frame (+∞), six slots.
    std::vector<float> scores = {
        5.0f, -inf, // frame 0: speaker 0 only
        1.0f, 4.0f, // frame 1: both
        -inf, 3.0f, // frame 2: speaker 1 only
        inf,  inf,  // silence frame
    };
    const auto slots = scoring::topKIndices(scores, 4, 2, 6, 1);
    const std::vector<std::optional<std::int64_t>> expected = {0, 1, std::nullopt, 1, 2, std::nullopt};
    EXPECT_EQ(slots, expected);
    // More slots than finite entries: the rest are silence, at the end.
    const auto wide = scoring::topKIndices(scores, 4, 2, 8, 1);
    EXPECT_EQ(wide.size(), 8u);
    EXPECT_EQ(std::count(wide.begin(), wide.end(), std::nullopt), 4);
    EXPECT_TRUE(scoring::topKIndices(scores, 4, 2, 0, 1).empty());
}

TEST(SpeakerCacheScoring, TiesKeepTheSmallerEntry) {
    std::vector<float> scores = {1.0f, 1.0f, 1.0f, 1.0f}; // two frames, two speakers
    const auto slots = scoring::topKIndices(scores, 2, 2, 2, 0);
    EXPECT_EQ(slots, (std::vector<std::optional<std::int64_t>>{0, 1})); // speaker 0's two frames
    std::vector<float> withNan = {nan, 1.0f};
    EXPECT_EQ(scoring::topKIndices(withNan, 2, 1, 1, 0), (std::vector<std::optional<std::int64_t>>{1}));
}

} // namespace
} // namespace corvenna
