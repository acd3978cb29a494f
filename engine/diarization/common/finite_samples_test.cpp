#include "engine/diarization/common/finite_samples.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace corvenna {
namespace {

TEST(FiniteSamples, FindsTheFirstNonFiniteValue) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(firstNonFiniteSample(std::vector<float>{}), std::nullopt);
    EXPECT_EQ(firstNonFiniteSample(std::vector<float>{0.5f, -1e30f}), std::nullopt);
    EXPECT_EQ(firstNonFiniteSample(std::vector<float>{0.5f, nan, inf}), 1u);
    EXPECT_EQ(firstNonFiniteSample(std::vector<float>{-inf}), 0u);
}

} // namespace
} // namespace corvenna
