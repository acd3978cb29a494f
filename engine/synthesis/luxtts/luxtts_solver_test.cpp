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
    // Last step: the predicted clean features.
    EXPECT_EQ(S::anchorEulerUpdate(x, v, 0.6, 1.0, true),
              (std::vector<double>{1.0 + 0.4 * 0.5, -2.0 + 0.4 * 4.0}));
    const auto step = S::anchorEulerUpdate(x, v, 0.25, 0.5, false);
    const double clean0 = 1.0 + 0.75 * 0.5, noise0 = 1.0 - 0.25 * 0.5;
    EXPECT_DOUBLE_EQ(step[0], 0.5 * noise0 + 0.5 * clean0);
    // The exact velocity (c − x)/(1 − t) reaches c in any number of steps.
    std::vector<float> sample{0.3f, -1.2f};
    const std::vector<float> target{2.0f, -0.5f};
    const auto times = S::timeSteps(4, 0.5);
    for (int c = 1; c <= 4; ++c) {
        const float tCur = static_cast<float>(times[c - 1]);
        std::vector<float> velocity(2);
        for (int i = 0; i < 2; ++i)
            velocity[i] = (target[i] - sample[i]) / (1 - tCur);
        S::anchorEulerUpdateInPlace(sample, velocity, tCur, static_cast<float>(times[c]), c == 4);
    }
    EXPECT_NEAR(sample[0], 2.0f, 1e-6);
    EXPECT_NEAR(sample[1], -0.5f, 1e-6);
}

} // namespace
} // namespace corvenna
