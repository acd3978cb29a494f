#include "engine/asr/batch/tdt_config.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(TdtConfig, Defaults) {
    const TdtConfig config = TdtConfig::defaults();
    EXPECT_TRUE(config.includeTokenDuration);
    EXPECT_EQ(config.maxSymbolsPerStep, 10);
    EXPECT_EQ(config.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(config.blankId, 8192);
    EXPECT_EQ(config.boundarySearchFrames, 20);
    EXPECT_EQ(config.maxTokensPerChunk, 150);
    EXPECT_EQ(config.consecutiveBlankLimit, 5);
}

} // namespace
} // namespace corvenna
