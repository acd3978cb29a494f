#include "engine/asr/streaming/unified_mel_extractor.h"
#include "testing/streaming_tone_script.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(UnifiedMelExtractor, FrameCountsOfTheWindows) {
    for (const auto& [samples, frames] : {std::pair<std::int64_t, std::int64_t>{122880, 769},
                                          {107520, 673},
                                          {94720, 593},
                                          {99840, 625},
                                          {240000, 1501}})
        EXPECT_EQ(UnifiedMelExtractor::make(128, samples).totalFrames, frames) << samples;
}

TEST(UnifiedMelExtractor, FeaturesAreNormalisedOverTheValidFramesOnly) {
    const auto extractor = UnifiedMelExtractor::make(128, 94720);
    testing_support::StreamingToneScript script(74); // one window of noise
    script.tone(10, 20, 3);
    std::vector<float> window = script.samples();
    window.resize(94720, 0.0f);
    struct Case {
        std::int64_t validCount, validFrames;
    };
    for (const Case& c : {Case{159, 0}, Case{160, 1}, Case{32000, 200}, Case{94720, 592}}) {
        std::vector<float> audio(window.begin(), window.begin() + c.validCount);
        audio.resize(window.size(), 0.0f);
        const auto [mel, length] = extractor.features(audio, c.validCount);
        ASSERT_EQ(mel->shape(), (platform::neural::Shape{1, 128, 593}));
        EXPECT_EQ(length->type(), platform::neural::ElementType::Int32);
        EXPECT_EQ(length->value(0), c.validFrames);
        for (std::int64_t m = 0; m < 128; ++m) {
            double sum = 0, squares = 0;
            for (std::int64_t t = 0; t < 593; ++t) {
                const double value = mel->valueAt({0, m, t});
                if (t >= c.validFrames || c.validFrames == 1) {
                    ASSERT_EQ(value, 0.0) << c.validCount << " band " << m << " frame " << t;
                }
                if (t < c.validFrames) {
                    sum += value;
                    squares += value * value;
                }
            }
            if (c.validFrames > 1) {
                EXPECT_NEAR(sum / static_cast<double>(c.validFrames), 0.0, 1e-3) << m;
                EXPECT_NEAR(std::sqrt(squares / static_cast<double>(c.validFrames - 1)), 1.0, 1e-2) << m;
            }
        }
    }
}

TEST(UnifiedMelExtractor, NormalisationByHand) {
    // Two bands, three frames, two valid: band 0 holds 1 and 3 (mean 2, deviation sqrt(2)), band 1 is flat.
    std::vector<float> values{1, 5, 3, 5, 9, 9};
    UnifiedMelExtractor::normalizePerFeature(values, 2, 3, 2);
    const float scale = std::sqrt(2.0f) + 1e-5f;
    EXPECT_FLOAT_EQ(values[0], -1.0f / scale);
    EXPECT_FLOAT_EQ(values[2], 1.0f / scale);
    EXPECT_FLOAT_EQ(values[1], 0.0f);
    EXPECT_FLOAT_EQ(values[3], 0.0f);
    EXPECT_FLOAT_EQ(values[4], 0.0f);
    EXPECT_FLOAT_EQ(values[5], 0.0f);
}

} // namespace
} // namespace corvenna
