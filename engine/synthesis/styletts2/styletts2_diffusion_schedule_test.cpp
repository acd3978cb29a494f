#include "engine/synthesis/styletts2/styletts2_constants.h"
#include "engine/synthesis/styletts2/styletts2_diffusion_schedule.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace corvenna {
namespace {

TEST(StyleTTS2DiffusionSchedule, GivesTheEngineKarrasLevels) {
    const std::vector<double> sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(
        StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin, StyleTTS2Constants::sigmaMax,
        StyleTTS2Constants::rhoSchedule);
    const double expected[] = {3.0, 0.557915, 0.0703622, 0.00475782, 0.0001, 0.0};
    ASSERT_EQ(sigmas.size(), std::size(expected));
    for (std::size_t i = 0; i < sigmas.size(); ++i)
        EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-5 + 1e-12) << i;
}

TEST(StyleTTS2DiffusionSchedule, TwoStepsAreTheEndsAndZero) {
    const std::vector<double> sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.0001, 3.0, 9.0);
    ASSERT_EQ(sigmas.size(), 3u);
    EXPECT_DOUBLE_EQ(sigmas[0], 3.0);
    EXPECT_NEAR(sigmas[1], 0.0001, 1e-15);
    EXPECT_EQ(sigmas[2], 0.0);
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.0001, 3.0, 9.0), std::invalid_argument);
}

} // namespace
} // namespace corvenna
