#include "engine/diarization/end_to_end/nemotron3_config.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(Nemotron3Config, PresetsAndDerivedSizes) {
    struct Case {
        const char* name;
        int chunk, right, fifo, cache, period, packed;
        const char* file;
        bool split;
        double chunkSeconds, latency;
    };
    const Case cases[] = {
        {"offline", 340, 40, 40, 264, 300, 684, "Nemotron3Diarizer_offline.mlmodelc", false, 27.2, 30.4},
        {"low", 9, 4, 264, 264, 222, 541, "Nemotron3Diarizer_low.mlmodelc", false, 0.72, 1.04},
        {"verylow", 6, 2, 264, 264, 222, 536, "Nemotron3Diarizer_verylow.mlmodelc", false, 0.48, 0.64},
        {"ultra", 3, 1, 264, 264, 222, 532, "Nemotron3Diarizer_ultra.mlmodelc", false, 0.24, 0.32},
        {"fast", 9, 4, 40, 264, 40, 317, "Nemotron3Diarizer_fast.mlmodelc", false, 0.72, 1.04},
        {"fast24", 24, 4, 40, 264, 40, 332, "Nemotron3Diarizer_fast24.mlmodelc", false, 1.92, 2.24},
        {"fast32", 32, 4, 40, 264, 40, 340, "Nemotron3Diarizer_fast32.mlmodelc", false, 2.56, 2.88},
        {"fast128", 128, 4, 40, 264, 40, 436, "Nemotron3Diarizer_fast128.mlmodelc", false, 10.24, 10.56},
        {"efficient", 48, 4, 264, 264, 222, 580, "Nemotron3Diarizer_efficient.mlmodelc", false, 3.84, 4.16},
        {"fast32-split", 32, 4, 40, 264, 40, 340, "Nemotron3Diarizer_s32_split.mlmodelc", true, 2.56, 2.88},
        {"fast32-split-w8a8", 32, 4, 40, 264, 40, 340, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true,
         2.56, 2.88},
        {"c128-split", 128, 4, 40, 264, 40, 436, "Nemotron3Diarizer_c128_split.mlmodelc", true, 10.24, 10.56},
        {"c128-split-w8a8", 128, 4, 40, 264, 40, 436, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true,
         10.24, 10.56},
        {"c192-split", 192, 4, 40, 264, 40, 500, "Nemotron3Diarizer_c192_split.mlmodelc", true, 15.36, 15.68},
        {"c256-split", 256, 4, 40, 264, 40, 564, "Nemotron3Diarizer_c256_split.mlmodelc", true, 20.48, 20.8},
    };
    for (const auto& c : cases) {
        const auto config = Nemotron3Config::preset(c.name);
        ASSERT_TRUE(config) << c.name;
        EXPECT_EQ(config->chunkLen, c.chunk) << c.name;
        EXPECT_EQ(config->chunkLeftContext, 0);
        EXPECT_EQ(config->chunkRightContext, c.right);
        EXPECT_EQ(config->fifoLen, c.fifo);
        EXPECT_EQ(config->spkcacheLen, c.cache);
        EXPECT_EQ(config->spkcacheUpdatePeriod, c.period);
        EXPECT_EQ(config->packedFrames(), c.packed) << c.name;
        EXPECT_EQ(config->modelFileName, c.file);
        EXPECT_EQ(config->splitGraph, c.split);
        EXPECT_EQ(config->hubSubdirectory(), c.split ? "split" : "monolithic/v2");
        EXPECT_NEAR(config->chunkSeconds(), c.chunkSeconds, 1e-9);
        EXPECT_NEAR(config->latencySeconds(), c.latency, 1e-9);
        EXPECT_NO_THROW(config->validate());
    }
    EXPECT_EQ(Nemotron3Config::preset("fast"), Nemotron3Config::fast());
    EXPECT_EQ(Nemotron3Config::preset("ultra"), Nemotron3Config::ultraLow());
    EXPECT_EQ(Nemotron3Config::fast().chunkEncFrames(), 13);
    EXPECT_EQ(Nemotron3Config::fast().chunkMelFrames(), 104);
    EXPECT_EQ(Nemotron3Config::offline().chunkMelFrames(), 3040);
    EXPECT_EQ(Nemotron3Config::outputFrameSeconds(), 0.01f);
}

TEST(Nemotron3Config, NamesCompareExactlyAndInt8Suffixes) {
    for (const auto* name : {"Fast", "ultraLow", "foo-int8", "-int8", ""})
        EXPECT_FALSE(Nemotron3Config::preset(name)) << name;
    EXPECT_EQ(Nemotron3Config::preset("offline-int8")->modelFileName,
              "Nemotron3Diarizer_offline_int8.mlmodelc");
    EXPECT_EQ(Nemotron3Config::preset("fast-int8")->chunkLen, 9);
    EXPECT_EQ(Nemotron3Config::preset("fast-int8-int8")->modelFileName,
              "Nemotron3Diarizer_fast_int8_int8.mlmodelc");
}

TEST(Nemotron3Config, ErrorsAndValidation) {
    EXPECT_STREQ(Nemotron3Error::invalidState("x").what(), "Invalid Nemotron 3 diarization state: x");
    EXPECT_STREQ(Nemotron3Error::modelLoadFailed("x").what(),
                 "Failed to load Nemotron 3 diarization model: x");
    EXPECT_STREQ(Nemotron3Error::inferenceFailed("x").what(), "Nemotron 3 diarization inference failed: x");
    auto config = Nemotron3Config::fast();
    config.chunkLen = 0;
    EXPECT_EQ(testing_support::failureMessage([&] { config.validate(); }),
              "Invalid Nemotron 3 diarization state: chunkLen must lie between 1 and 100000, not 0");
    config = Nemotron3Config::fast();
    config.spkcacheLen = 8;
    EXPECT_EQ(testing_support::failureMessage([&] { config.validate(); }),
              "Invalid Nemotron 3 diarization state: spkcacheLen must lie between 16 and 100000, not 8");
}

} // namespace
} // namespace corvenna
