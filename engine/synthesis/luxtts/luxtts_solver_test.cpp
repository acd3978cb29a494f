#include "engine/synthesis/luxtts/luxtts_error.h"
#include "engine/synthesis/luxtts/luxtts_solver.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace corvenna {
namespace {

namespace S = LuxTtsSolver;

TEST(LuxTtsSolver, TimeStepsOfTheShiftedSchedule) {
    const auto times = S::timeSteps(4, 0.5);
    const std::vector<double> expected{0, 1.0 / 7, 1.0 / 3, 3.0 / 5, 1};
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 1e-15) << i;
    const auto uniform = S::timeSteps(4, 1.0);
    EXPECT_DOUBLE_EQ(uniform[1], 0.25);
}

TEST(LuxTtsSolver, FeaturesLengthEstimate) {
    EXPECT_EQ(S::featuresLength(100, 10, 20, 1.0), 300);
    EXPECT_EQ(S::featuresLength(100, 30, 10, 1.0), 100 + 34); // ceil(33.33…)
    EXPECT_EQ(S::featuresLength(100, 10, 20, 2.0), 200);
    EXPECT_EQ(S::generatedFrames(100, 10, 20, 0.5), 400);
    EXPECT_EQ(S::featuresLength(100, 10, 20, 0.0), std::nullopt);
    EXPECT_EQ(S::featuresLength(100, 10, 20, -1.0),
              -100); // 100 + (-200): a negative estimate is still a number
    EXPECT_EQ(S::featuresLength(100, 10, 20, std::nan("")), std::nullopt);
    EXPECT_EQ(S::featuresLength(100, 10, 20, 1e-300), std::nullopt);
    EXPECT_EQ(S::featuresLength(100, 0, 20, 1.0), std::nullopt);
}

TEST(LuxTtsSolver, TokensIndexGivesEveryTokenTheSameFrames) {
    EXPECT_EQ(S::tokensIndex(3, 10), (std::vector<std::int32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(S::tokensIndex(1, 2), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(S::tokensIndex(3, 3), (std::vector<std::int32_t>{0, 1, 2}));
    try {
        S::tokensIndex(3, 2);
        FAIL() << "two frames for three tokens";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::degenerateDuration);
        EXPECT_EQ(error.featuresLength(), 2);
        EXPECT_EQ(error.tokensCount(), 3);
    }
    EXPECT_THROW(S::tokensIndex(0, 10), LuxTtsError);
}

TEST(LuxTtsSolver, AnchorEulerUpdate) {
    const std::vector<double> x{1.0, -2.0};
    const std::vector<double> v{0.5, 4.0};
    struct Case {
        double tCur, tNext;
        bool isLast;
        std::vector<double>
            expected; // (1 − tNext)(x − tCur·v) + tNext(x + (1 − tCur)v); the last step x + (1 − tCur)v
    };
    const Case cases[] = {
        {0.25,
         0.5,
         false,
         {0.5 * (1.0 - 0.125) + 0.5 * (1.0 + 0.375), 0.5 * (-2.0 - 1.0) + 0.5 * (-2.0 + 3.0)}},
        {0.0, 1.0 / 7, false, {1.0 + 0.5 / 7, -2.0 + 4.0 / 7}},
        {0.6, 1.0, true, {1.0 + 0.4 * 0.5, -2.0 + 0.4 * 4.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tCur) + " to " + std::to_string(c.tNext));
        const auto step = S::anchorEulerUpdate(x, v, c.tCur, c.tNext, c.isLast);
        std::vector<float> inPlace{1.0f, -2.0f};
        S::anchorEulerUpdateInPlace(inPlace, std::vector<float>{0.5f, 4.0f}, static_cast<float>(c.tCur),
                                    static_cast<float>(c.tNext), c.isLast);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(step[i], c.expected[i], 1e-15) << i;
            EXPECT_NEAR(inPlace[i], c.expected[i], 1e-6) << i;
        }
    }
    // A steady velocity carries the sample along the straight path: every step of the schedule moves it by
    // its share of v, so that the whole schedule moves it by v.
    std::vector<float> sample{0.3f, -1.2f};
    const std::vector<float> velocity{2.0f, -0.5f};
    const auto times = S::timeSteps(4, 0.5);
    for (int c = 1; c <= 4; ++c) {
        S::anchorEulerUpdateInPlace(sample, velocity, static_cast<float>(times[c - 1]),
                                    static_cast<float>(times[c]), c == 4);
        EXPECT_NEAR(sample[0], 0.3 + times[c] * 2.0, 1e-6) << c;
        EXPECT_NEAR(sample[1], -1.2 - times[c] * 0.5, 1e-6) << c;
    }
}

} // namespace
} // namespace corvenna
