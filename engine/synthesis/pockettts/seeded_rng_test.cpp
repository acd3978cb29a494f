#include "engine/synthesis/pockettts/seeded_rng.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(SeededRNG, SeedsWithSplitMix64AndStepsAsXoshiro256StarStar) {
    SeededRNG zero(0);
    EXPECT_EQ(zero.words()[0], 0xE220A8397B1DCDAFull);
    EXPECT_EQ(zero.next(), 0x99EC5F36CB75F2B4ull);
    SeededRNG a(5), b(5), c(1), d(0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(a.next(), b.next());
    EXPECT_NE(c.next(), d.next());
}

TEST(SeededRNG, GaussianNoiseOfSeed42MatchesTheReferenceValues) {
    SeededRNG rng(42);
    const auto noise = gaussianNoise(rng, 1.0f);
    const float expected[] = {-2.20618f, 1.71718f, 0.490729f, 1.27081f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(noise[i], expected[i], 1e-5) << i;
}

TEST(SeededRNG, ZeroTemperatureGivesSilenceButStillAdvances) {
    SeededRNG rng(3), untouched(3);
    const auto noise = gaussianNoise(rng, 0.0f);
    for (float value : noise)
        EXPECT_EQ(value, 0.0f);
    EXPECT_NE(rng.words(), untouched.words());
}

TEST(SeededRNG, BoundedDrawStaysBelowTheBound) {
    SeededRNG rng(9);
    for (int i = 0; i < 1000; ++i)
        EXPECT_LE(rng.bounded((1u << 24) + 1), 1u << 24);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(rng.bounded(1), 0u);
}

} // namespace
} // namespace corvenna
