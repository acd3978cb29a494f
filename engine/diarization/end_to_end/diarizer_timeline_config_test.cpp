#include "engine/diarization/end_to_end/diarizer_timeline_config.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

TEST(DiarizerTimelineConfig, DefaultsAndPresets) {
    const DiarizerTimelineConfig plain;
    EXPECT_EQ(plain.numSpeakers, 1);
    EXPECT_FLOAT_EQ(plain.frameDurationSeconds, 0.08f);
    EXPECT_FALSE(plain.maxStoredFrames);
    EXPECT_TRUE(plain.storeSegments);
    const auto& sortformer = DiarizerTimelineConfig::sortformerDefault();
    EXPECT_EQ(sortformer.numSpeakers, 4);
    EXPECT_EQ(sortformer, DiarizerTimelineConfig::defaults(4, 0.08f));
    EXPECT_EQ(sortformer.activityType, DiarizerActivityType::sigmoids);
    EXPECT_FLOAT_EQ(sortformer.onsetThreshold, 0.5f);
}

TEST(DiarizerTimelineConfig, SecondsBecomeTheNearestFrameCount) {
    struct Case {
        float seconds;
        std::int64_t frames;
    };
    const Case cases[] = {{0.75f, 2}, {1.25f, 3}, {0.0f, 0}, {0.2f, 0}, {-0.75f, -2}};
    for (const auto& c : cases) {
        DiarizerTimelineConfig config;
        config.frameDurationSeconds = 0.5f;
        config.setOnsetPadSeconds(c.seconds);
        config.setOffsetPadSeconds(c.seconds);
        config.setMinDurationOn(c.seconds);
        config.setMinDurationOff(c.seconds);
        EXPECT_EQ(config.onsetPadFrames, c.frames) << c.seconds;
        EXPECT_EQ(config.offsetPadFrames, c.frames);
        EXPECT_EQ(config.minFramesOn, c.frames);
        EXPECT_EQ(config.minFramesOff, c.frames);
        EXPECT_FLOAT_EQ(config.onsetPadSeconds(), static_cast<float>(c.frames) * 0.5f);
    }
    const auto seconds =
        DiarizerTimelineConfig::withSeconds(std::nullopt, std::nullopt, 0.6f, 0.4f, 0.16f, 0.24f, 0.4f, 0.8f,
                                            DiarizerActivityType::logits, 7, false);
    EXPECT_EQ(seconds.numSpeakers, 1);
    EXPECT_EQ(seconds.onsetPadFrames, 2);
    EXPECT_EQ(seconds.offsetPadFrames, 3);
    EXPECT_EQ(seconds.minFramesOn, 5);
    EXPECT_EQ(seconds.minFramesOff, 10);
    EXPECT_EQ(seconds.maxStoredFrames, 7);
    EXPECT_FALSE(seconds.storeSegments);
}

TEST(DiarizerTimelineConfig, UnconvertibleSecondsAreRefused) {
    DiarizerTimelineConfig config;
    config.frameDurationSeconds = 0;
    EXPECT_THROW(config.setOnsetPadSeconds(1), std::invalid_argument);
    config.frameDurationSeconds = 1e-30f;
    EXPECT_THROW(config.setMinDurationOn(1e30f), std::invalid_argument);
    config.frameDurationSeconds = 0.08f;
    EXPECT_THROW(config.setMinDurationOff(std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
}

TEST(DiarizerTimelineConfig, ActivityOfLogitsIsLimited) {
    EXPECT_EQ(evaluationFunction(DiarizerActivityType::sigmoids, 0.3f), 0.3f);
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 0.0f), -13.8155, 1e-3);
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 1.0f), 13.8023, 1e-3);
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 0.5f), 0.0, 1e-6);
    EXPECT_TRUE(std::isfinite(evaluationFunction(DiarizerActivityType::logits, -5.0f)));
}

} // namespace
} // namespace corvenna
