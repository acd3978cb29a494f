#include "engine/foundation/gaussian_noise.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace corvenna {
namespace {

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

// The SplitMix64 output of state + γ, written out here so the test does not lean on the type under test.
std::uint64_t mixed(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<float> referenceSamples(std::uint64_t state, int count) {
    std::vector<float> samples;
    for (int i = 0; i < count; ++i) {
        state += golden;
        double u1 = static_cast<double>(mixed(state) >> 11) / 9007199254740992.0;
        state += golden;
        const double u2 = static_cast<double>(mixed(state) >> 11) / 9007199254740992.0;
        if (u1 == 0)
            u1 = std::numeric_limits<double>::min();
        samples.push_back(static_cast<float>(std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2)));
    }
    return samples;
}

TEST(GaussianNoise, FollowsTheBoxMullerCosineOfTwoSplitMix64Draws) {
    struct Case {
        std::uint64_t seed;
        std::uint64_t state;
    };
    const Case cases[] = {
        {42, 42},
        {0, 0xDEADBEEFCAFEBABEull},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull}, // the state wraps on the first step
        {1, 1},
    };
    for (const Case& c : cases) {
        GaussianNoise noise(c.seed);
        const std::vector<float> expected = referenceSamples(c.state, 300);
        const std::vector<float> got = noise.take(300);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "seed " << c.seed << ", sample " << i;
    }
}

TEST(GaussianNoise, GivesTheKnownFirstSamples) {
    struct Case {
        std::uint64_t seed;
        float first[4];
    };
    const Case cases[] = {
        {42, {0.41472f, -0.89189f, 1.72959f, 0.54562f}},
        {0, {-0.53838f, 0.87157f, -0.17876f, -2.53005f}},
    };
    for (const Case& c : cases) {
        GaussianNoise noise(c.seed);
        for (float expected : c.first)
            EXPECT_NEAR(noise.next(), expected, 5e-5f) << "seed " << c.seed;
    }
}

TEST(GaussianNoise, SeedZeroStandsForItsEngineStartState) {
    GaussianNoise zero(0), named(0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(zero.take(50), named.take(50));
    GaussianNoise other(0, golden), otherNamed(golden);
    EXPECT_EQ(other.take(50), otherNamed.take(50));
    EXPECT_NE(GaussianNoise(0).take(4), GaussianNoise(0, golden).take(4));
}

TEST(GaussianNoise, EverySampleAdvancesTheStateByTwoSteps) {
    GaussianNoise noise(0xFFFFFFFFFFFFFFF0ull);
    noise.take(1000);
    EXPECT_EQ(noise.state(), 0xFFFFFFFFFFFFFFF0ull + 1000 * 2 * golden);
}

TEST(GaussianNoise, FillMatchesSuccessiveDrawsAndTakeOfZeroIsEmpty) {
    GaussianNoise a(7), b(7);
    std::vector<float> filled(257);
    a.fill(filled);
    for (float value : filled)
        ASSERT_EQ(value, b.next());
    EXPECT_TRUE(a.take(0).empty());
    EXPECT_EQ(a.state(), b.state());
}

TEST(GaussianNoise, AZeroFirstDrawIsTakenAsTheSmallestNormal) {
    // The state −γ makes the first draw mix 0, whose output is 0.
    GaussianNoise noise(0 - golden);
    const float value = noise.next();
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_EQ(value, referenceSamples(0 - golden, 1)[0]);
    EXPECT_NEAR(
        std::fabs(value),
        std::sqrt(2 * 1022 * std::log(2.0)) *
            std::fabs(std::cos(2 * M_PI * (mixed(0 - golden + 2 * golden) >> 11) / 9007199254740992.0)),
        1e-4);
}

std::vector<float> referenceSinglePrecision(std::uint64_t state, int count) {
    std::vector<float> samples;
    while (static_cast<int>(samples.size()) < count) {
        state += golden;
        const float u1 = static_cast<float>((mixed(state) >> 40) + 1) / 16777216.0f;
        state += golden;
        const float u2 = static_cast<float>((mixed(state) >> 40) + 1) / 16777216.0f;
        const float rho = std::sqrt(-2.0f * std::log(u1));
        const float theta = u2 * 6.2831855f;
        samples.push_back(rho * std::cos(theta));
        samples.push_back(rho * std::sin(theta));
    }
    samples.resize(static_cast<std::size_t>(count));
    return samples;
}

TEST(GaussianNoise, SinglePrecisionPairsUseBothBranchesOfTheTop24Bits) {
    GaussianNoise noise(42, golden);
    EXPECT_NEAR(noise.nextSinglePrecisionPair().first, 0.41472f, 5e-5f);
    GaussianNoise again(42, golden);
    std::vector<float> values(4);
    again.fillSinglePrecision(values);
    const float expected[] = {0.41472f, 0.65268f, -0.89189f, 1.32683f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(values[static_cast<std::size_t>(i)], expected[i], 5e-5f) << i;

    for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{0xFFFFFFFFFFFFFFFFull}}) {
        GaussianNoise stream(seed, golden);
        std::vector<float> got(385);
        stream.fillSinglePrecision(got);
        EXPECT_EQ(got, referenceSinglePrecision(seed, 385)) << seed;
        // An odd count still draws a whole pair for its last value.
        EXPECT_EQ(stream.state(), seed + 2 * 193 * golden);
    }
}

TEST(GaussianNoise, SinglePrecisionFillOnThreadsIsBitIdenticalToOneThread) {
    // Odd and even counts beside the block size, and counts too short to split.
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{7}, std::size_t{200001}, std::size_t{262144}}) {
        for (const unsigned threads : {2u, 3u, 8u}) {
            GaussianNoise split(9, golden), serial(9, golden);
            std::vector<float> values(count), expected(count);
            split.fillSinglePrecision(values, GaussianNoise::twoPi, threads);
            serial.fillSinglePrecision(expected);
            ASSERT_EQ(values, expected) << count << " values, " << threads << " threads";
            EXPECT_EQ(split.state(), serial.state()) << count;
        }
    }
}

// Blocks on several threads give the values and the end state of one thread, at every split and odd count.
TEST(GaussianNoise, SinglePrecisionFillsOnSeveralThreadsMatchOneThread) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{385}, std::size_t{16384}, std::size_t{32769},
                                    std::size_t{65536}, std::size_t{134401}}) {
        for (const unsigned threads : {2u, 3u, 4u, 8u}) {
            GaussianNoise serial(77, golden);
            GaussianNoise split(77, golden);
            std::vector<float> one(count), several(count);
            serial.fillSinglePrecision(one, GaussianNoise::twoPi, 1);
            split.fillSinglePrecision(several, GaussianNoise::twoPi, threads);
            ASSERT_EQ(several, one) << count << " values on " << threads << " threads";
            EXPECT_EQ(split.state(), serial.state()) << count << " values on " << threads << " threads";
            // The stream goes on from the same place.
            EXPECT_EQ(split.nextSinglePrecisionPair(), serial.nextSinglePrecisionPair());
        }
    }
    GaussianNoise stream(5, golden);
    std::vector<float> values(40001);
    stream.fillSinglePrecision(values, GaussianNoise::twoPi, 4);
    EXPECT_EQ(values, referenceSinglePrecision(5, 40001));
}

TEST(GaussianNoise, SinglePrecisionSeedZeroTakesTheNamedState) {
    GaussianNoise zero(0, golden), named(golden, golden);
    std::vector<float> a(64), b(64);
    zero.fillSinglePrecision(a);
    named.fillSinglePrecision(b);
    EXPECT_EQ(a, b);
    for (float value : a)
        EXPECT_TRUE(std::isfinite(value));
}

} // namespace
} // namespace corvenna
