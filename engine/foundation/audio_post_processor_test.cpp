#include "engine/foundation/audio_post_processor.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

std::vector<float> tone(double frequency, std::size_t n = 24000, double rate = 24000,
                        float amplitude = 0.5f) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] =
            amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    return samples;
}

// RMS of the second half, after the filters have settled.
double settledRms(const std::vector<float>& samples) {
    double sum = 0;
    for (std::size_t i = samples.size() / 2; i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() - samples.size() / 2));
}

TEST(AudioPostProcessor, RumbleRemovalStartsFromTheFirstSample) {
    std::vector<float> constant(50, 0.4f);
    AudioPostProcessor::removeRumble(constant, 24000, 80);
    EXPECT_EQ(constant[0], 0.4f);
    for (std::size_t i = 1; i < constant.size(); ++i)
        ASSERT_EQ(constant[i], 0.0f) << i;

    // y[i] = α(y[i − 1] + x[i] − x[i − 1]) with y[0] taken as 0 in the recursion.
    std::vector<float> steps{1.0f, 2.0f, 2.0f};
    const float rc = 1.0f / (80.0f * 6.283185f);
    const float alpha = rc / (rc + 1.0f / 24000.0f);
    AudioPostProcessor::removeRumble(steps, 24000, 80);
    EXPECT_EQ(steps[0], 1.0f);
    EXPECT_FLOAT_EQ(steps[1], alpha * 1.0f);
    EXPECT_FLOAT_EQ(steps[2], alpha * alpha);
}

TEST(AudioPostProcessor, FiltersShapeTheSpectrumTheWayTheyAreNamed) {
    struct Case {
        std::string name;
        double frequency;
        std::function<void(std::vector<float>&)> filter;
        double gainLow; // settled output RMS ÷ input RMS must lie within [gainLow, gainHigh]
        double gainHigh;
    };
    const std::vector<Case> cases{
        {"rumble at 20 Hz is cut", 20, [](auto& s) { AudioPostProcessor::removeRumble(s, 24000, 80); }, 0.0,
         0.3},
        {"speech at 1 kHz passes the high-pass", 1000,
         [](auto& s) { AudioPostProcessor::removeRumble(s, 24000, 80); }, 0.98, 1.01},
        {"sibilance at 9 kHz loses about 6 dB", 9000,
         [](auto& s) { AudioPostProcessor::deEss(s, 24000, 6000, -6); }, 0.45, 0.62},
        {"low voice untouched by the shelf", 300,
         [](auto& s) { AudioPostProcessor::deEss(s, 24000, 6000, -6); }, 0.97, 1.03},
        {"11 kHz softened by smoothing", 11000,
         [](auto& s) { AudioPostProcessor::smoothHighFrequencies(s, 24000, 10000); }, 0.3, 0.9},
        {"200 Hz kept by smoothing", 200,
         [](auto& s) { AudioPostProcessor::smoothHighFrequencies(s, 24000, 10000); }, 0.98, 1.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples = tone(c.frequency);
        const double before = settledRms(samples);
        c.filter(samples);
        const double gain = settledRms(samples) / before;
        EXPECT_GE(gain, c.gainLow);
        EXPECT_LE(gain, c.gainHigh);
    }
}

TEST(AudioPostProcessor, TtsPostProcessingAppliesOnlyTheStagesAskedFor) {
    const std::vector<float> input = tone(9000);
    auto highPassOnly = input;
    AudioPostProcessor::removeRumble(highPassOnly, 24000, 80);

    for (const float amount : {0.0f, 3.0f, std::nanf("")}) {
        SCOPED_TRACE(amount);
        auto processed = input;
        AudioPostProcessor::applyTtsPostProcessing(processed, 24000, amount, false);
        EXPECT_EQ(processed, highPassOnly);
    }

    auto deEssed = input;
    AudioPostProcessor::applyTtsPostProcessing(deEssed, 24000, -6, false);
    auto byHand = highPassOnly;
    AudioPostProcessor::deEss(byHand, 24000, 6000, -6);
    for (std::size_t i = 0; i < byHand.size(); ++i)
        ASSERT_NEAR(deEssed[i], byHand[i], 1e-5) << i;

    auto everything = input;
    AudioPostProcessor::applyTtsPostProcessing(everything, 24000, -6, true);
    AudioPostProcessor::smoothHighFrequencies(deEssed, 24000, 10000);
    EXPECT_EQ(everything, deEssed);
}

TEST(AudioPostProcessor, ArraysTooShortForAFilterAreLeftAlone) {
    const std::vector<float> two{0.5f, -0.5f};
    auto deEssed = two;
    AudioPostProcessor::deEss(deEssed, 24000, 6000, -12);
    EXPECT_EQ(deEssed, two);
    auto processed = two;
    AudioPostProcessor::applyTtsPostProcessing(processed, 24000, -12, false);
    auto highPassed = two;
    AudioPostProcessor::removeRumble(highPassed, 24000, 80);
    EXPECT_EQ(processed, highPassed);
    for (auto filter :
         {+[](std::span<float> s) { AudioPostProcessor::removeRumble(s, 24000, 80); },
          +[](std::span<float> s) { AudioPostProcessor::smoothHighFrequencies(s, 24000, 10000); }}) {
        std::vector<float> one{0.7f};
        filter(one);
        EXPECT_EQ(one, std::vector<float>{0.7f});
        std::vector<float> none;
        filter(none);
        EXPECT_TRUE(none.empty());
    }
}

} // namespace
} // namespace corvenna
