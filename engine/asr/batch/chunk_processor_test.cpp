#include "engine/asr/batch/chunk_processor.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace corvenna {
namespace {

using Decision = ChunkProcessor::ChunkStartDecision;

ChunkProcessor processorOver(std::vector<float> samples, double overlapSeconds = 2.0,
                             std::int64_t noMelWarmupPrefixFrames = 0) {
    const auto total = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::move(samples)), total,
                          AppLogger("ChunkProcessor"), overlapSeconds, 1280, noMelWarmupPrefixFrames);
}

std::vector<float> tone(std::int64_t samples, float amplitude = 0.1f) {
    std::vector<float> values(static_cast<std::size_t>(samples));
    for (std::int64_t i = 0; i < samples; ++i)
        values[static_cast<std::size_t>(i)] =
            amplitude *
            static_cast<float>(std::sin(2 * std::numbers::pi * 200.0 * static_cast<double>(i) / 16000));
    return values;
}

TEST(ChunkProcessor, LayoutWithAndWithoutMelContext) {
    const auto processor = processorOver(std::vector<float>(100), 2.0, 7);
    EXPECT_EQ(processor.chunkLayout(true, AsrModelVersion::v3),
              (ChunkProcessor::ChunkLayout{238080, 206080, 1280, 0}));
    EXPECT_EQ(processor.chunkLayout(false, AsrModelVersion::v3),
              (ChunkProcessor::ChunkLayout{239360, 207360, 0, 7 * 1280}));
    for (const auto version : {std::optional(AsrModelVersion::v2), std::optional(AsrModelVersion::tdtCtc110m),
                               std::optional(AsrModelVersion::tdtJa), std::optional<AsrModelVersion>()})
        EXPECT_EQ(processor.chunkLayout(false, version), (ChunkProcessor::ChunkLayout{239360, 207360, 0, 0}));
    const auto wide = processorOver(std::vector<float>(100), 10.0);
    EXPECT_EQ(wide.overlapSamples(239360), 119040);
    EXPECT_EQ(wide.chunkLayout(false, std::nullopt).strideSamples, 120320);
}

TEST(ChunkProcessor, SpeechEndsAtTheLastLoudBlock) {
    auto samples = tone(100000);
    samples.resize(160000, 0.0f);
    samples[150000] = 0.01f; // one click: its block's RMS is below 0.0005
    EXPECT_EQ(processorOver(samples).speechEndSamples(),
              160000 - 46 * 1280); // the block holding the tone's end
    samples[150000] = 0.05f;       // now loud enough
    EXPECT_EQ(processorOver(samples).speechEndSamples(), 160000 - 7 * 1280);
    EXPECT_EQ(processorOver(std::vector<float>(50000)).speechEndSamples(), 50000);
    EXPECT_EQ(processorOver({}).speechEndSamples(), 0);
}

TEST(ChunkProcessor, RegularStarts) {
    EXPECT_EQ(processorOver(std::vector<float>(500000)).regularChunkStarts(207360),
              (std::vector<Decision>{{0, false}, {207360, false}, {414720, false}}));
    EXPECT_EQ(processorOver(std::vector<float>(207360)).regularChunkStarts(207360),
              (std::vector<Decision>{{0, false}}));
    EXPECT_EQ(processorOver(std::vector<float>(207360)).silenceAlignedChunkStarts(239360, 207360, true),
              (std::vector<Decision>{{0, false}}));
}

TEST(ChunkProcessor, SilentAudioStartsAtTheEarliestQuietBoundary) {
    const auto starts =
        processorOver(std::vector<float>(500000)).silenceAlignedChunkStarts(239360, 207360, false);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[1], (Decision{143360, false}));     // frame 162 - 50
    EXPECT_EQ(starts[2], (Decision{274 * 1280, false})); // frame 324 - 50
}

TEST(ChunkProcessor, ASteadyToneFallsBackToTheAlignedTarget) {
    const auto starts = processorOver(tone(500000)).silenceAlignedChunkStarts(239360, 207360, true);
    EXPECT_EQ(starts, (std::vector<Decision>{{0, false}, {207360, false}, {414720, false}}));
}

std::vector<float> toneWithPause(std::int64_t firstSilentFrame, std::int64_t silentFrames) {
    auto samples = tone(500000);
    std::fill(samples.begin() + firstSilentFrame * 1280,
              samples.begin() + (firstSilentFrame + silentFrames) * 1280, 0.0f);
    return samples;
}

TEST(ChunkProcessor, APauseNearTheTargetTakesTheBoundary) {
    // Silence over frames 174 to 176 (around 14 s), within reach of the target at frame 162.
    EXPECT_EQ(processorOver(toneWithPause(174, 3)).silenceAlignedChunkStarts(239360, 207360, false)[1],
              (Decision{175 * 1280, false}));
    // With warm-up allowed: speech resumes within 0.2 s of the boundary, so the chunk asks for a prefix...
    EXPECT_EQ(processorOver(toneWithPause(174, 3)).silenceAlignedChunkStarts(239360, 207360, true)[1],
              (Decision{175 * 1280, true}));
    // ...but not after a longer pause.
    EXPECT_EQ(processorOver(toneWithPause(174, 7)).silenceAlignedChunkStarts(239360, 207360, true)[1],
              (Decision{175 * 1280, false}));
    // A pause before the target that would need a prefix, with speech at the target and at the chunk's end:
    // the aligned target is taken instead.
    EXPECT_EQ(processorOver(toneWithPause(150, 3)).silenceAlignedChunkStarts(239360, 207360, true)[1],
              (Decision{207360, false}));
}

TEST(ChunkProcessor, AStartThatWouldNotMoveOnTakesTheStride) {
    // Chunks so short that the latest allowed start lies before the previous one.
    const auto starts =
        processorOver(std::vector<float>(600000)).silenceAlignedChunkStarts(5000, 207360, false);
    EXPECT_EQ(starts, (std::vector<Decision>{{0, false}, {207360, false}, {414720, false}}));
}

} // namespace
} // namespace corvenna
