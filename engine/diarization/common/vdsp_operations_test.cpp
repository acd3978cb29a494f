#include "engine/diarization/common/vdsp_operations.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(VDSPOperations, L2NormalizeScalesToUnitLength) {
    const auto unit = VDSPOperations::l2Normalize(std::vector<float>{3, 4});
    ASSERT_EQ(unit.size(), 2u);
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{0, 0, 0}), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(VDSPOperations::l2Normalize(std::vector<float>{}).empty());
}

TEST(VDSPOperations, LogSumExp) {
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{0, 0}), std::log(2.0f));
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{1000, 1000}), 1000 + std::log(2.0f));
    EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{}), -INFINITY);
}

} // namespace
} // namespace corvenna
