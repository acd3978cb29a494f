#include "engine/asr/vocabulary/ctc_dp_algorithm.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace corvenna {
namespace {

constexpr float U = CtcDPAlgorithm::unreachable;

// Rows of (token, blank) probabilities; column 1 is the blank.
CtcLogProbMatrix twoColumns(std::initializer_list<std::pair<float, float>> frames) {
    CtcLogProbMatrix matrix;
    for (const auto& [token, blank] : frames)
        matrix.push_back({std::log(token), std::log(blank)});
    return matrix;
}

TEST(CtcDPAlgorithm, WorkedExampleFillsTheTables) {
    const auto matrix = twoColumns({{0.1f, 0.9f}, {0.8f, 0.2f}, {0.1f, 0.9f}});
    const std::vector<std::int64_t> keyword{0};
    const auto tables = CtcDPAlgorithm::fillDPTable(matrix, keyword, 1);
    ASSERT_EQ(tables.dp.size(), 4u);
    const float expected[] = {U, std::log(0.1f), std::log(0.8f), std::log(0.8f) + std::log(0.9f)};
    const std::int64_t starts[] = {0, 0, 1, 1};
    const std::int64_t ends[] = {0, 1, 2, 2};
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(tables.dp[t][0], 0.0f);
        EXPECT_NEAR(tables.dp[t][1], expected[t], 1e-5f) << t;
        EXPECT_EQ(tables.backtrack[t][1], starts[t]) << t;
        EXPECT_EQ(tables.lastMatch[t][1], ends[t]) << t;
    }
    const auto matches = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, keyword, -15.0f, true, 1);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_NEAR(matches[0].score, -0.2231f, 1e-4f);
    EXPECT_EQ(matches[0].startFrame, 1);
    EXPECT_EQ(matches[0].endFrame, 2);
    const auto constrained = CtcDPAlgorithm::ctcWordSpotConstrained(matrix, keyword, 0, 3, 1);
    EXPECT_NEAR(constrained.score, -0.2231f, 1e-4f);
    EXPECT_EQ(constrained.startFrame, 1);
    EXPECT_EQ(constrained.endFrame, 2);
}

TEST(CtcDPAlgorithm, RepeatedTokensNeedABlankBetweenThem) {
    const auto matrix = twoColumns({{0.9f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.1f}});
    const std::vector<std::int64_t> repeated{0, 0};
    const auto match = CtcDPAlgorithm::ctcWordSpotConstrained(matrix, repeated, 0, 3, 1);
    EXPECT_NEAR(match.score, (std::log(0.9f) + std::log(0.1f) + std::log(0.9f)) / 2, 1e-4f);
    EXPECT_NEAR(match.score, -1.2567f, 1e-4f);
    EXPECT_EQ(match.startFrame, 0);
    EXPECT_EQ(match.endFrame, 3);
    // Two different tokens, or a wildcard between two equal ones, need no blank frame.
    const CtcLogProbMatrix three{{0.0f, -9.0f, -9.0f}, {-9.0f, 0.0f, -9.0f}};
    const std::vector<std::int64_t> pair{0, 1};
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotConstrained(three, pair, 0, 2, 2).score, 0.0f);
    const CtcLogProbMatrix wild{{0.0f, -9.0f}, {-9.0f, -9.0f}, {0.0f, -9.0f}};
    const std::vector<std::int64_t> wildcardBetween{0, -1, 0};
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotConstrained(wild, wildcardBetween, 0, 3, 1).score, 0.0f);
}

TEST(CtcDPAlgorithm, DegenerateInputs) {
    const auto matrix = twoColumns({{0.5f, 0.5f}, {0.5f, 0.5f}});
    const std::vector<std::int64_t> three{0, 0, 0};
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, three, -100.0f, true, 1).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, {}, -100.0f, true, 1).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple({}, three, -100.0f, true, 1).empty());
    const auto tooShort = CtcDPAlgorithm::ctcWordSpotConstrained(matrix, three, -4, 9, 1);
    EXPECT_EQ(tooShort, (CtcDPAlgorithm::Match{-INFINITY, 0, 0}));
    const std::vector<std::int64_t> onlyWildcard{-1};
    const auto whole = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, onlyWildcard, -100.0f, true, 1);
    EXPECT_EQ(whole, (std::vector<CtcDPAlgorithm::Match>{{0.0f, 0, 2}}));
    const auto tables = CtcDPAlgorithm::fillDPTable(matrix, three, 1);
    for (std::size_t i = 1; i <= 3; ++i)
        EXPECT_EQ(tables.dp[0][i], U);
    // An id outside the columns is never emitted; the unplaceable window reports its start.
    const std::vector<std::int64_t> outside{7};
    const auto impossible = CtcDPAlgorithm::ctcWordSpotConstrained(matrix, outside, 1, 2, 1);
    EXPECT_EQ(impossible, (CtcDPAlgorithm::Match{U, 1, 1}));
}

TEST(CtcDPAlgorithm, WindowBoundsAreClampedAndReportedInWholeMatrixFrames) {
    const auto matrix = twoColumns({{0.1f, 0.9f}, {0.1f, 0.9f}, {0.8f, 0.2f}, {0.1f, 0.9f}});
    const std::vector<std::int64_t> keyword{0};
    const auto match = CtcDPAlgorithm::ctcWordSpotConstrained(matrix, keyword, 1, 99, 1);
    EXPECT_NEAR(match.score, std::log(0.8f), 1e-5f);
    EXPECT_EQ(match.startFrame, 2);
    EXPECT_EQ(match.endFrame, 3);
}

TEST(CtcDPAlgorithm, PlateausAreRecordedOnceAtTheirLastRow) {
    // The token at frames 1 and 3 equally likely, blanks certain elsewhere: a plateau of end scores.
    const CtcLogProbMatrix matrix{{-50.0f, 0.0f}, {0.0f, -50.0f}, {-50.0f, 0.0f}, {-50.0f, 0.0f}};
    const std::vector<std::int64_t> keyword{0};
    const auto matches = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, keyword, -15.0f, false, 1);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0], (CtcDPAlgorithm::Match{0.0f, 1, 2}));
}

TEST(CtcDPAlgorithm, MergesOverlappingRecords) {
    // Two separate occurrences of the token; merging only joins what overlaps.
    const CtcLogProbMatrix matrix{
        {0.0f, -50.0f}, {-50.0f, 0.0f}, {-50.0f, 0.0f}, {-1.0f, -50.0f}, {-50.0f, 0.0f}};
    const std::vector<std::int64_t> keyword{0};
    const auto apart = CtcDPAlgorithm::ctcWordSpotMultiple(matrix, keyword, -15.0f, true, 1);
    EXPECT_EQ(apart, (std::vector<CtcDPAlgorithm::Match>{{0.0f, 0, 1}, {-1.0f, 3, 4}}));
}

TEST(CtcDPAlgorithm, NonFiniteCallerValuesCountAsImpossible) {
    const CtcLogProbMatrix matrix{{NAN, 0.0f}, {INFINITY, 0.0f}, {-0.5f, -1.0f}};
    const std::vector<std::int64_t> keyword{0};
    const auto match = CtcDPAlgorithm::ctcWordSpotConstrained(matrix, keyword, 0, 3, 1);
    EXPECT_EQ(match, (CtcDPAlgorithm::Match{-0.5f, 2, 3}));
}

} // namespace
} // namespace corvenna
