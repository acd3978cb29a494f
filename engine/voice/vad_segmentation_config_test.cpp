#include "engine/voice/vad_segmentation_config.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(VadSegmentationConfig, DefaultsInSamples) {
    const auto config = VadSegmentationConfig::defaults();
    EXPECT_NO_THROW(config.validate());
    EXPECT_EQ(config.minSpeechSamples(), 2400);
    EXPECT_EQ(config.speechPadSamples(), 1600);
    EXPECT_EQ(config.minSilenceSamples(), 12000);
    EXPECT_EQ(config.minSilenceAtMaxSpeechSamples(), 1568);
    EXPECT_EQ(config.maxSpeechSamples(), 216704);
    auto endless = config;
    endless.maxSpeechDuration = kInfinity;
    EXPECT_NO_THROW(endless.validate());
    EXPECT_EQ(endless.maxSpeechSamples(), std::numeric_limits<std::int64_t>::max());
    auto tiny = config;
    tiny.maxSpeechDuration = 0.1;
    EXPECT_EQ(tiny.maxSpeechSamples(), 0);
}

TEST(VadSegmentationConfig, Thresholds) {
    struct Case {
        std::optional<float> negative;
        float offset;
        float base;
        float speech;
        float silence;
    };
    const Case cases[] = {
        {std::nullopt, 0.15f, 0.85f, 0.85f, 0.70f},
        {std::nullopt, 0.15f, 0.16f, 0.16f, 0.01f}, // 0.01 at the floor
        {std::nullopt, 0.5f, 0.3f, 0.3f, 0.01f},
        {0.4f, 0.15f, 0.85f, 0.55f, 0.4f},
        {0.9f, 0.15f, 0.85f, 1.0f, 0.9f}, // at most 1
    };
    for (const auto& c : cases) {
        auto config = VadSegmentationConfig::defaults();
        config.negativeThreshold = c.negative;
        config.negativeThresholdOffset = c.offset;
        EXPECT_FLOAT_EQ(config.speechThreshold(c.base), c.speech) << c.base;
        EXPECT_FLOAT_EQ(config.silenceThreshold(c.base), c.silence) << c.base;
        EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(c.base), c.silence) << c.base;
    }
}

TEST(VadSegmentationConfig, RefusesValuesOutOfRangeNamingTheField) {
    struct Case {
        void (*change)(VadSegmentationConfig&);
        const char* message;
    };
    const Case cases[] = {
        {[](auto& c) { c.silenceThresholdForSplit = 1.5f; },
         "VadSegmentationConfig.silenceThresholdForSplit must be within 0...1, got 1.5"},
        {[](auto& c) { c.silenceThresholdForSplit = -0.1f; },
         "VadSegmentationConfig.silenceThresholdForSplit must be within 0...1, got -0.1"},
        {[](auto& c) { c.minSpeechDuration = -1; },
         "VadSegmentationConfig.minSpeechDuration must be a finite duration of at least 0 seconds, got -1.0"},
        {[](auto& c) { c.minSilenceDuration = kNaN; },
         "VadSegmentationConfig.minSilenceDuration must be a finite duration of at least 0 seconds, got nan"},
        {[](auto& c) { c.speechPadding = kInfinity; },
         "VadSegmentationConfig.speechPadding must be a finite duration of at least 0 seconds, got inf"},
        {[](auto& c) { c.negativeThresholdOffset = -0.5f; },
         "VadSegmentationConfig.negativeThresholdOffset must be at least 0, got -0.5"},
        {[](auto& c) { c.minSilenceAtMaxSpeech = 1e300; },
         "VadSegmentationConfig.minSilenceAtMaxSpeech must be a finite duration of at least 0 seconds, got "
         "1e+300"},
        {[](auto& c) { c.maxSpeechDuration = 0; },
         "VadSegmentationConfig.maxSpeechDuration must be above 0 seconds (infinity never splits), got 0.0"},
        {[](auto& c) { c.maxSpeechDuration = kNaN; },
         "VadSegmentationConfig.maxSpeechDuration must be above 0 seconds (infinity never splits), got nan"},
        {[](auto& c) { c.negativeThreshold = 2.0f; },
         "VadSegmentationConfig.negativeThreshold must be within 0...1, got 2.0"},
        {[](auto& c) { c.negativeThreshold = std::numeric_limits<float>::quiet_NaN(); },
         "VadSegmentationConfig.negativeThreshold must be within 0...1, got nan"},
    };
    for (const auto& c : cases) {
        auto config = VadSegmentationConfig::defaults();
        c.change(config);
        EXPECT_EQ(testing_support::failureMessage([&] { config.validate(); }), c.message);
        EXPECT_THROW(config.validate(), std::invalid_argument);
    }
}

} // namespace
} // namespace corvenna
