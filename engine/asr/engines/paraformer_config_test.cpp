#include "engine/asr/engines/paraformer_config.h"
#include "engine/asr/engines/sense_voice_config.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace corvenna {
namespace {

TEST(ParaformerConfig, PicksTheFirstBucketHoldingTheFrames) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{-3, 128},   {0, 128},     {1, 128},
                                                                   {128, 128},  {129, 256},   {512, 512},
                                                                   {513, 1024}, {1025, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases)
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

TEST(SenseVoiceConfig, PicksTheFirstBucketHoldingTheFrames) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{0, 128},     {128, 128},   {513, 1024},
                                                                   {1025, 1800}, {1800, 1800}, {2000, 1800}};
    for (const auto& [frames, bucket] : cases)
        EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
}

TEST(ParaformerConfig, PrecisionsMatchTheirRawValuesExactly) {
    EXPECT_EQ(platform::fromString<ParaformerPrecision>("fp16"), ParaformerPrecision::fp16);
    EXPECT_EQ(platform::fromString<ParaformerPrecision>("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(platform::fromString<ParaformerPrecision>("INT8"), std::nullopt);
    EXPECT_EQ(platform::fromString<ParaformerPrecision>("fp32"), std::nullopt);
    EXPECT_EQ(platform::toString(ParaformerPrecision::int8), "int8");

    EXPECT_EQ(platform::fromString<SenseVoiceEncoderPrecision>("fp32"), SenseVoiceEncoderPrecision::fp32);
    EXPECT_EQ(platform::fromString<SenseVoiceEncoderPrecision>("FP32"), std::nullopt);
    EXPECT_EQ(platform::fromString<SenseVoiceEncoderPrecision>("int8"), SenseVoiceEncoderPrecision::int8);
    EXPECT_EQ(platform::toString(SenseVoiceEncoderPrecision::fp16), "fp16");
    std::unordered_set<SenseVoiceEncoderPrecision> set{SenseVoiceEncoderPrecision::fp16,
                                                       SenseVoiceEncoderPrecision::fp16};
    EXPECT_EQ(set.size(), 1U);
}

} // namespace
} // namespace corvenna
