#include "engine/asr/batch/asr_config.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(ASRConfig, Defaults) {
    const ASRConfig& config = ASRConfig::defaults();
    EXPECT_EQ(config.sampleRate(), 16000);
    EXPECT_EQ(config.tdtConfig().blankId, 8192);
    EXPECT_EQ(config.tdtConfig().maxTokensPerChunk, 150);
    EXPECT_EQ(config.encoderHiddenSize(), 1024);
    EXPECT_EQ(config.parallelChunkConcurrency(), 4);
    EXPECT_TRUE(config.streamingEnabled());
    EXPECT_EQ(config.streamingThreshold(), 480000);
    EXPECT_FALSE(config.melChunkContextOverride());
    EXPECT_FALSE(config.dualDecodeArbitration());
    EXPECT_TRUE(config.seamGapRepair());
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 1.5);
    EXPECT_TRUE(config.melChunkContext());
}

TEST(ASRConfig, CorrectsConcurrencyAndSmallestGap) {
    struct Case {
        int concurrency;
        int stored;
    };
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{2, 2}, Case{8, 8}})
        EXPECT_EQ(ASRConfig({.parallelChunkConcurrency = c.concurrency}).parallelChunkConcurrency(),
                  c.stored);
    struct GapCase {
        double given;
        double stored;
    };
    const double longest = ASRConfig::kLongestSeamGapRepairMinGapSeconds;
    for (const GapCase c :
         {GapCase{0.2, 0.5}, GapCase{NAN, 0.5}, GapCase{-INFINITY, 0.5}, GapCase{0.75, 0.75},
          GapCase{longest, longest}, GapCase{1e30, longest}, GapCase{INFINITY, longest}}) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(ASRConfig({.seamGapRepairMinGapSeconds = c.given}).seamGapRepairMinGapSeconds(), c.stored);
    }
    EXPECT_EQ(ASRConfig({.sampleRate = -5}).sampleRate(), -5); // nothing else is corrected
}

TEST(ASRConfig, MelChunkContextFollowsTheOverride) {
    EXPECT_FALSE(ASRConfig({.melChunkContextOverride = false}).melChunkContext());
    EXPECT_TRUE(ASRConfig({.melChunkContextOverride = true}).melChunkContext());
}

} // namespace
} // namespace corvenna
