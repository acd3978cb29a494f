#include "engine/foundation/sortformer_error.h"
#include "engine/models/sortformer_config.h"
#include "testing/failure_message.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Precision = SortformerConfig::ModelPrecision;

SortformerConfig made(int chunkLen, int fifoLen, int spkcacheLen, int period, int silenceFrames = 3) {
    return SortformerConfig(std::nullopt, Precision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen, period, 0.2f,
                            silenceFrames, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

TEST(SortformerConfig, TheInitializerNormalisesThreeValues) {
    EXPECT_EQ(made(0, 40, 188, 31).chunkLen, 1);
    EXPECT_EQ(made(6, 40, 10, 31).spkcacheLen, 16);
    EXPECT_EQ(made(6, 40, 188, 500).spkcacheUpdatePeriod, 46);
    EXPECT_EQ(made(6, 40, 188, 2).spkcacheUpdatePeriod, 6);
    EXPECT_EQ(made(0, 40, 188, 0).spkcacheUpdatePeriod, 1);
}

TEST(SortformerConfig, PresetsAndDerivedSizes) {
    struct Case {
        const SortformerConfig& preset;
        int chunkMelFrames, coreFrames, period, fifo;
    };
    const Case cases[] = {{SortformerConfig::defaults(), 112, 48, 31, 40},
                          {SortformerConfig::fastV2(), 112, 48, 31, 40},
                          {SortformerConfig::balancedV2_1(), 112, 48, 144, 188},
                          {SortformerConfig::efficientV2_1(), 264, 200, 31, 40},
                          {SortformerConfig::highContextV2(), 3048, 2720, 340, 40}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.preset.chunkMelFrames(), c.chunkMelFrames);
        EXPECT_EQ(c.preset.coreFrames(), c.coreFrames);
        EXPECT_EQ(c.preset.spkcacheUpdatePeriod, c.period);
        EXPECT_EQ(c.preset.fifoLen, c.fifo);
        EXPECT_EQ(c.preset.spkcacheSilFramesPerSpk, 3);
        EXPECT_EQ(c.preset.precision, Precision::fp16);
        EXPECT_FALSE(c.preset.debugMode);
        EXPECT_NO_THROW(c.preset.validate());
    }
    EXPECT_EQ(SortformerConfig::defaults(), SortformerConfig::fastV2_1());
    EXPECT_EQ(SortformerConfig::defaults().modelVariant, ModelNames::Sortformer::defaultVariant);
    EXPECT_EQ(SortformerConfig::frameDurationSeconds(), 0.08f);
    EXPECT_LT(static_cast<double>(SortformerConfig::frameDurationSeconds()), 0.08);
}

TEST(SortformerConfig, Compatibility) {
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::efficientV2_1()));
}

TEST(SortformerConfig, ValidateNamesTheField) {
    auto config = SortformerConfig::defaults();
    config.chunkRightContext = -1;
    EXPECT_EQ(testing_support::failureMessage([&] { config.validate(); }),
              "Configuration error: chunkRightContext must be at least 0, not -1");
    config = SortformerConfig::defaults();
    config.spkcacheLen = 3;
    EXPECT_EQ(testing_support::failureMessage([&] { config.validate(); }),
              "Configuration error: spkcacheLen must be at least 16, not 3");
    config = SortformerConfig::defaults();
    config.predScoreThreshold = 1.5f;
    EXPECT_EQ(testing_support::failureMessage([&] { config.validate(); }),
              "Configuration error: predScoreThreshold must be at most 1.0, not 1.5");
}

TEST(SortformerError, Descriptions) {
    struct Case {
        SortformerError error;
        const char* text;
    };
    const Case cases[] = {
        {SortformerError::modelLoadFailed("x"), "Failed to load Sortformer model: x"},
        {SortformerError::preprocessorFailed("x"), "Preprocessor failed: x"},
        {SortformerError::inferenceFailed("x"), "Inference failed: x"},
        {SortformerError::invalidState("x"), "Invalid state: x"},
        {SortformerError::configurationError("x"), "Configuration error: x"},
        {SortformerError::insufficientChunkLength("x"), "Insufficient chunk length: x"},
        {SortformerError::insufficientPredsLength("x"), "Insufficient preds length: x"},
        {SortformerError::notInitialized(), "Sortformer diarizer not initialized. Call initialize() first."},
        {SortformerError::invalidAudioData(), "Invalid audio data provided."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.error.what(), c.text);
}

} // namespace
} // namespace corvenna
