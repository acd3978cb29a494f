#include "engine/diarization/common/hungarian_assignment.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using Scores = std::vector<std::vector<double>>;
using Answer = std::vector<std::int64_t>;

TEST(HungarianAssignment, SolvesTheSquareProblemAtMinimumCost) {
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>{4, 1, 2, 3}, 2), (Answer{1, 0}));
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>{}, 0), Answer{});
    // The optimum 5 + 3 + 2 = 10: the rows take columns 1, 0 and 2.
    EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>{7, 5, 11, 3, 9, 8, 6, 4, 2}, 3),
              (Answer{1, 0, 2}));
    EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{1, 2, 3}, 2), std::invalid_argument);
}

TEST(HungarianAssignment, MaxScoreAssignmentCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Scores scores;
        Answer answer;
    };
    const Case cases[] = {
        {{{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
        {{{nan, 0.5}}, {1}},
        {{{}, {}}, {-1, -1}},
        {{}, {}},
        {{{0.9, 0.8}, {0.95, 0.1}}, {1, 0}},                // the better total, not each row's favourite
        {{{0.9, 0.1}, {0.8, 0.2}, {0.7, 0.6}}, {0, -1, 1}}, // three rows, two columns: one row is left over
        {{{nan, nan}}, {0}},
        {{{1e300, -1e300}}, {0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.answer);
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1, 2}, {3}}), std::invalid_argument);
}

} // namespace
} // namespace corvenna
