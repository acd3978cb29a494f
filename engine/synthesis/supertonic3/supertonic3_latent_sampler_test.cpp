#include "engine/synthesis/supertonic3/supertonic3_latent_sampler.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace sampler = Supertonic3LatentSampler;

TEST(Supertonic3LatentSampler, OneSecondGivesFifteenStepsOf144Channels) {
    const std::vector<float> durations{1.0f};
    int draws = 0;
    const auto result = sampler::sampleNoisyLatent(durations, 44100, 512, 6, 24, [&draws] {
        ++draws;
        return 0.5f;
    });
    EXPECT_EQ(result.dims.bsz, 1);
    EXPECT_EQ(result.dims.channels, 144);
    EXPECT_EQ(result.dims.length, 15);
    EXPECT_EQ(result.noisyLatent.size(), 2160u);
    EXPECT_EQ(draws, 2 * 2160);
    EXPECT_EQ(result.latentMask, std::vector<float>(15, 1.0f));
    // u1 = 0.5, u2 = 0.5: sqrt(-2 ln 0.5) · cos(π).
    EXPECT_NEAR(result.noisyLatent[0], -std::sqrt(-2.0f * std::log(0.5f)), 1e-6);
}

TEST(Supertonic3LatentSampler, DrawsU1ThenU2AndFloorsU1) {
    const std::vector<float> durations{0.05f};
    std::vector<float> draws{0.0f, 0.25f};
    std::size_t next = 0;
    const auto result = sampler::sampleNoisyLatent(durations, 44100, 512, 6, 24,
                                                   [&] { return draws[next++ % draws.size()]; });
    EXPECT_EQ(result.dims.length, 1); // 2,205 samples
    EXPECT_NEAR(result.noisyLatent[0], std::sqrt(-2.0f * std::log(0.0001f)) * std::cos(6.283185f * 0.25f),
                1e-5);
}

TEST(Supertonic3LatentSampler, ShorterItemsAreZeroPastTheirLength) {
    const std::vector<float> durations{0.1f, 0.2f};
    const auto result = sampler::sampleNoisyLatent(durations, 3072, 512, 6, 1, [] { return 0.7f; });
    ASSERT_EQ(result.dims.length, 1);
    EXPECT_EQ(result.latentMask, (std::vector<float>{1, 1}));
    const auto twoSteps =
        sampler::sampleNoisyLatent(std::vector<float>{1.0f, 2.0f}, 3072, 512, 6, 1, [] { return 0.7f; });
    ASSERT_EQ(twoSteps.dims.length, 2);
    EXPECT_EQ(twoSteps.latentMask, (std::vector<float>{1, 0, 1, 1}));
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(twoSteps.noisyLatent[static_cast<std::size_t>(c * 2 + 1)], 0.0f);
        EXPECT_NE(twoSteps.noisyLatent[static_cast<std::size_t>(c * 2)], 0.0f);
    }
}

TEST(Supertonic3LatentSampler, NoDurationsGiveNothing) {
    const auto result = sampler::sampleNoisyLatent({}, 44100, 512, 6, 24, [] { return 0.5f; });
    EXPECT_TRUE(result.noisyLatent.empty());
    EXPECT_EQ(result.dims.length, 0);
}

TEST(Supertonic3LatentSampler, MaskRows) {
    const std::vector<std::int64_t> lengths{0, 2, 9};
    EXPECT_EQ(sampler::mask(lengths, 3), (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1, 1}));
}

TEST(Supertonic3LatentSampler, SystemDrawsAreWholeSteps) {
    for (int i = 0; i < 1000; ++i) {
        const float u = sampler::systemUniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        EXPECT_EQ(u * 16777216.0f, std::floor(u * 16777216.0f));
    }
}

} // namespace
} // namespace corvenna
