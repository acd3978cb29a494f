#include "engine/asr/streaming/unified_config.h"

#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

namespace corvenna {
namespace {

TEST(UnifiedConfig, DerivedValuesOfTheConfigurationsInUse) {
    struct Case {
        std::int64_t chunk, right, latencyMs;
        const char* suffix;
        std::int64_t chunkSamples, rightSamples, windowSamples;
    };
    const Case cases[] = {
        {13, 13, 2080, "70_13_13", 16640, 16640, 122880},
        {7, 7, 1120, "70_7_7", 8960, 8960, 107520},
        {2, 2, 320, "70_2_2", 2560, 2560, 94720},
        {7, 1, 640, "70_7_1", 8960, 1280, 99840},
    };
    for (const Case& c : cases) {
        const auto config = UnifiedConfig::parakeet(c.chunk, c.right);
        EXPECT_EQ(config.latencyMs(), c.latencyMs) << c.suffix;
        EXPECT_EQ(config.contextSuffix(), c.suffix);
        EXPECT_EQ(config.chunkSamples(), c.chunkSamples) << c.suffix;
        EXPECT_EQ(config.rightSamples(), c.rightSamples) << c.suffix;
        EXPECT_EQ(config.windowSamples(), c.windowSamples) << c.suffix;
        EXPECT_EQ(config.leftFrames, 70);
        EXPECT_EQ(config.blankIdx, 1024);
        EXPECT_EQ(config.maxSymbolsPerFrame, 10);
    }
}

TEST(UnifiedConfig, ArithmeticThatCannotBeDoneIsAnError) {
    UnifiedConfig huge;
    huge.frameSamples = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_THROW(huge.windowSamples(), std::overflow_error);
    EXPECT_THROW(huge.chunkSamples(), std::overflow_error);
    UnifiedConfig noRate;
    noRate.sampleRate = 0;
    EXPECT_THROW(noRate.latencyMs(), std::domain_error);
}

} // namespace
} // namespace corvenna
