#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace corvenna::vector_ops {
namespace {

std::vector<float> sequence(std::size_t n, float scale) {
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = scale * static_cast<float>(i % 13) - 0.5f;
    return values;
}

TEST(VectorOps, DotMultiplyAndMatrixVectorAgreeWithPlainLoops) {
    for (const std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 31u, 257u}) {
        SCOPED_TRACE(n);
        const auto a = sequence(n, 0.25f);
        const auto b = sequence(n + 3, 0.125f);
        const std::span<const float> bFirst(b.data(), n);
        double expected = 0;
        std::vector<float> products(n), out(n);
        for (std::size_t i = 0; i < n; ++i) {
            expected += static_cast<double>(a[i]) * b[i];
            products[i] = a[i] * b[i];
        }
        EXPECT_NEAR(dot(a, bFirst), expected, 1e-4);
        multiply(a, bFirst, out);
        EXPECT_EQ(out, products);
    }
    // Two rows of three.
    const std::vector<float> matrix{1, 2, 3, -1, 0, 0.5f};
    const std::vector<float> x{1, 10, 100};
    std::vector<float> y(2);
    matrixVector(matrix, x, y);
    EXPECT_EQ(y, (std::vector<float>{321, 49}));
}

TEST(VectorOps, RefusesVectorsOfDifferentSizes) {
    std::vector<float> three(3), four(4);
    EXPECT_THROW(dot(three, four), std::invalid_argument);
    EXPECT_THROW(multiply(three, three, four), std::invalid_argument);
    EXPECT_THROW(matrixVector(four, three, three), std::invalid_argument);
}

TEST(VectorOps, FirstValueThatIsNotAFiniteNumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();
    const float tiny = std::numeric_limits<float>::denorm_min();
    struct Case {
        std::size_t size;
        std::vector<std::pair<std::size_t, float>> set;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {0, {}, std::nullopt},
        {5000, {{0, largest}, {1, -largest}, {2, tiny}, {4999, -0.0f}}, std::nullopt},
        {5000, {{0, nan}}, 0},
        {5000, {{4999, -infinity}}, 4999},
        {5000, {{1023, infinity}, {1024, nan}}, 1023},
        {5000, {{3000, -nan}, {2048, nan}}, 2048},
        {7, {{6, nan}}, 6},
    };
    for (const auto& c : cases) {
        std::vector<float> values(c.size, 0.25f);
        for (const auto& [index, value] : c.set)
            values[index] = value;
        EXPECT_EQ(firstNonFinite(values), c.expected) << c.size;
    }
}

TEST(VectorOps, StridedCopyBetweenLayouts) {
    const std::vector<float> padded{1, 9, 9, 2, 9, 9, 3, 9, 9};
    std::vector<float> dense(3);
    stridedCopy(padded.data(), 3, dense.data(), 1, 3);
    EXPECT_EQ(dense, (std::vector<float>{1, 2, 3}));
    std::vector<float> back(6, 0.0f);
    stridedCopy(dense.data(), 1, back.data(), 2, 3);
    EXPECT_EQ(back, (std::vector<float>{1, 0, 2, 0, 3, 0}));
    std::vector<float> same(3);
    stridedCopy(dense.data(), 1, same.data(), 1, 3);
    EXPECT_EQ(same, dense);
}

} // namespace
} // namespace corvenna::vector_ops

namespace corvenna::vector_ops {
namespace {

TEST(VectorOps, FirstIndexOfTheLargestValue) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> values;
        std::size_t index;
    };
    std::vector<float> longTie(37, 1.0f);
    longTie[11] = 5.0f;
    longTie[3] = 5.0f;
    longTie[35] = 5.0f;
    std::vector<float> tailWins(19, 0.0f);
    tailWins[17] = 2.0f;
    std::vector<float> allNan(20, nan);
    std::vector<float> lateLaneTie(16, 0.0f);
    lateLaneTie[9] = 3.0f;  // lane 1
    lateLaneTie[14] = 3.0f; // lane 6, later
    lateLaneTie[6] = 3.0f;  // lane 6, earliest
    const Case cases[] = {
        {"one value", {4.0f}, 0},
        {"ties go to the first", {1, 3, 3, 2}, 1},
        {"ties across lanes and blocks", longTie, 3},
        {"the earliest of equal values in different lanes", lateLaneTie, 6},
        {"the tail beyond whole blocks", tailWins, 17},
        {"NaN never wins", {nan, 1, nan, 0}, 1},
        {"all NaN", allNan, 0},
        {"minus infinity only", {-inf, -inf}, 0},
        {"infinity wins", {1, inf, 2}, 1},
        {"negative values", {-3, -1, -2, -1, -5, -7, -9, -1, -4, -1}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstMaxIndex(c.values), c.index) << c.name;
    EXPECT_THROW(firstMaxIndex({}), std::invalid_argument);
}

TEST(VectorOps, ScaledAndAddScaledRoundAsThePlainLoops) {
    for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 512u, 1000u}) {
        SCOPED_TRACE(n);
        const auto values = sequence(n, 0.37f);
        const auto start = sequence(n, -1.3f);
        const float factor = 0.7310586f;
        std::vector<float> set(n), sum = start, inPlace = values;
        scaled(values, factor, set);
        addScaled(values, factor, sum);
        scaled(inPlace, factor, inPlace);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(set[i], factor * values[i]) << i;
            EXPECT_EQ(sum[i], start[i] + factor * values[i]) << i;
            EXPECT_EQ(inPlace[i], factor * values[i]) << i;
        }
    }
    std::vector<float> three(3), two(2);
    EXPECT_THROW(scaled(three, 1.0f, two), std::invalid_argument);
    EXPECT_THROW(addScaled(three, 1.0f, two), std::invalid_argument);
}

TEST(VectorOps, ClampMatchesStdClampInPlace) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values{-2.0f, -1.0f, -0.999f, 0.0f, -0.0f, 0.5f, 1.0f, 1.0001f, inf, -inf, 3e38f};
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.5f);
    for (int i = 0; i < 45; ++i)
        values.push_back(normal(random));
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{17}, values.size()}) {
        std::vector<float> got(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
        clamp(got, -1.0f, 1.0f);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(got[i], std::clamp(values[i], -1.0f, 1.0f)) << n << " values, at " << i;
    }
    std::vector<float> withNan(20, 7.0f);
    withNan[18] = nan;
    withNan[2] = nan;
    clamp(withNan, -1.0f, 1.0f);
    EXPECT_TRUE(std::isnan(withNan[2]));
    EXPECT_TRUE(std::isnan(withNan[18]));
    EXPECT_EQ(withNan[3], 1.0f);
    std::vector<float> any(3, 0.0f);
    EXPECT_THROW(clamp(any, 1.0f, -1.0f), std::invalid_argument);
    EXPECT_THROW(clamp(any, nan, 1.0f), std::invalid_argument);
}

// Long rows, as logits of a real vocabulary are: random values with the largest planted twice (the later copy
// in an earlier lane or in the tail), NaNs scattered before it, each against a plain scan from minus
// infinity.
TEST(VectorOps, FirstIndexOfTheLargestValueOfLongRowsMatchesAPlainScan) {
    const auto plainScan = [](const std::vector<float>& values) {
        std::size_t best = 0;
        float bestValue = -std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] > bestValue) {
                bestValue = values[i];
                best = i;
            }
        }
        return best;
    };
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const std::size_t n : {15u, 16u, 17u, 33u, 100u, 1000u, 8404u, 25055u}) {
        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE(testing::Message() << n << " values, trial " << trial);
            std::vector<float> values(n);
            for (float& value : values)
                value = normal(random);
            std::uniform_int_distribution<std::size_t> position(0, n - 1);
            const std::size_t first = position(random);
            const std::size_t second = position(random);
            values[first] = 9.0f + static_cast<float>(trial % 3);
            values[second] = values[first];
            values[position(random)] = std::numeric_limits<float>::quiet_NaN();
            if (trial % 4 == 0)
                values[0] = std::numeric_limits<float>::quiet_NaN();
            EXPECT_EQ(firstMaxIndex(values), plainScan(values));
        }
    }
}

} // namespace
} // namespace corvenna::vector_ops
