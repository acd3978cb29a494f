#include "engine/synthesis/kokoro/kokoro_ane_synthesis_result.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

KokoroAneSynthesisResult piece(std::vector<float> samples, std::vector<std::int32_t> ids, bool fast) {
    KokoroAneSynthesisResult result;
    result.samples = std::move(samples);
    result.inputIds = ids;
    result.predictedDurations = std::vector<std::int32_t>(ids.size(), 2);
    result.encoderTokens = static_cast<std::int64_t>(ids.size());
    result.acousticFrames = 2 * result.encoderTokens;
    result.timings.albert = 1;
    result.timings.generator = 0.5;
    result.normalizedText = "text";
    result.phonemes = "ab";
    result.usedFastVocoder = fast;
    return result;
}

TEST(KokoroAneSynthesisResult, ConcatenatingNothingGivesAnEmptyResult) {
    const auto joined = KokoroAneSynthesisResult::concatenating({});
    EXPECT_TRUE(joined.samples.empty());
    EXPECT_EQ(joined.sampleRate, 24000);
    EXPECT_EQ(joined.encoderTokens, 0);
    EXPECT_EQ(joined.acousticFrames, 0);
    EXPECT_EQ(joined.timings, KokoroAneStageTimings{});
    EXPECT_FALSE(joined.usedFastVocoder);
}

TEST(KokoroAneSynthesisResult, ConcatenatingAppendsAndSums) {
    auto second = piece({0.3F}, {0, 9, 0}, true);
    second.sampleRate = 16000;
    const KokoroAneSynthesisResult pieces[] = {piece({0.1F, 0.2F}, {0, 5, 0}, true), second};
    const auto joined = KokoroAneSynthesisResult::concatenating(pieces);
    EXPECT_EQ(joined.samples, (std::vector<float>{0.1F, 0.2F, 0.3F}));
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 5, 0, 0, 9, 0}));
    EXPECT_EQ(joined.predictedDurations.size(), 6U);
    EXPECT_EQ(joined.sampleRate, 24000);
    EXPECT_EQ(joined.encoderTokens, 6);
    EXPECT_EQ(joined.acousticFrames, 12);
    EXPECT_EQ(joined.timings.albert, 2);
    EXPECT_EQ(joined.timings.generator, 1);
    EXPECT_FALSE(joined.normalizedText.has_value());
    EXPECT_EQ(joined.phonemes, "");
    EXPECT_TRUE(joined.usedFastVocoder);
}

TEST(KokoroAneSynthesisResult, FastVocoderOnlyWhenEveryPieceUsedIt) {
    const KokoroAneSynthesisResult pieces[] = {piece({}, {0, 0}, true), piece({}, {0, 0}, false)};
    EXPECT_FALSE(KokoroAneSynthesisResult::concatenating(pieces).usedFastVocoder);
}

TEST(KokoroAneSynthesisResult, DurationAndTotalTime) {
    KokoroAneSynthesisResult result;
    result.samples.resize(48000);
    EXPECT_DOUBLE_EQ(result.durationSeconds(), 2.0);
    KokoroAneStageTimings timings;
    timings.albert = 3;
    timings.generator = 4;
    EXPECT_DOUBLE_EQ(timings.totalMs(), 7);
}

} // namespace
} // namespace corvenna
