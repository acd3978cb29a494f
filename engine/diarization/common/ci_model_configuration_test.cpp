#include "engine/diarization/common/ci_model_configuration.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ComputeUnits;

TEST(CiModelConfiguration, CpuAndNeuralEngineInCi) {
    EXPECT_EQ(ciAwareModelConfiguration(true).computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(ciAwareModelConfiguration(false).computeUnits, ComputeUnits::all);
    EXPECT_TRUE(ciAwareModelConfiguration(false).allowLowPrecisionAccumulationOnGPU);
    {
        testing_support::ScopedEnv ci("CI", "");
        EXPECT_EQ(ciAwareModelConfiguration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
    }
    testing_support::ScopedEnv noCi("CI", nullptr);
    EXPECT_EQ(ciAwareModelConfiguration().computeUnits, ComputeUnits::all);
}

} // namespace
} // namespace corvenna
