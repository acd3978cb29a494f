#include "engine/foundation/split_mix64.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

TEST(SplitMix64, GivesThePublishedSequence) {
    SplitMix64 zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(zero.next(), 0x06C45D188009454Full);
    EXPECT_EQ(SplitMix64(1234567).next(), 0x599ED017FB08FC85ull);
    SplitMix64 a(1234567), b(1234567);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(a.next(), b.next());
}

TEST(SplitMix64, UniformUsesTheTop53Bits) {
    SplitMix64 generator(0), reference(0);
    const double value = generator.uniform();
    EXPECT_DOUBLE_EQ(value, static_cast<double>(reference.next() >> 11) / 9007199254740992.0);
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);
}

TEST(SplitMix64, GaussianTakesTwoDrawsAndStaysFinite) {
    SplitMix64 generator(7), reference(7);
    const float value = generator.gaussian();
    reference.next();
    reference.next();
    EXPECT_EQ(generator.state(), reference.state());
    EXPECT_TRUE(std::isfinite(value));
}

TEST(SplitMix64, GaussiansOfSeed42) {
    SplitMix64 generator(42);
    EXPECT_NEAR(generator.gaussian(), 0.41472F, 5e-6);
    EXPECT_NEAR(generator.gaussian(), -0.89189F, 5e-6);
    EXPECT_NEAR(generator.gaussian(), 1.72959F, 5e-6);
}

TEST(SplitMix64, SkippingEqualsDrawing) {
    SplitMix64 skipped(99), drawn(99);
    skipped.skip(1000);
    for (int i = 0; i < 1000; ++i)
        drawn.next();
    EXPECT_EQ(skipped.state(), drawn.state());
    EXPECT_EQ(skipped.next(), drawn.next());
}

TEST(SplitMix64, ParallelGaussianFillIsBitIdenticalToSerialDraws) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{5}, std::size_t{300001}}) {
        for (const unsigned threads : {1u, 3u, 8u}) {
            SplitMix64 filled(42), serial(42);
            std::vector<float> values(count);
            fillGaussians(filled, values, threads);
            for (std::size_t i = 0; i < count; ++i) {
                const float expected = serial.gaussian();
                ASSERT_EQ(values[i], expected) << count << " values, " << threads << " threads, at " << i;
            }
            EXPECT_EQ(filled.state(), serial.state()) << count;
        }
    }
}

} // namespace
} // namespace corvenna
