#include "engine/foundation/split_mix64.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(SplitMix64, GivesThePublishedSequence) {
    SplitMix64 zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(zero.next(), 0x06C45D188009454Full);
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

} // namespace
} // namespace corvenna
