#include "engine/diarization/end_to_end/nemotron3_streaming_frontend.h"
#include "engine/foundation/audio_mel_spectrogram.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(Nemotron3StreamingFrontend, AChunkNeedsItsCoreAndRightContext) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    const auto audio = testing_support::toneScript({{0, 0.2, 2.0}}, 2.0);
    frontend.append(std::span(audio).first(16735));
    EXPECT_FALSE(frontend.nextChunk(false));
    frontend.append(std::span(audio).subspan(16735, 1));
    const auto first = frontend.nextChunk(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length, 104);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->rightOffset, 32);
    EXPECT_EQ(first->features.size(), 104u * 128);
    // 72 more frames (11,520 samples) for the next one.
    frontend.append(std::span(audio).subspan(16736, 11519));
    EXPECT_FALSE(frontend.nextChunk(false));
    frontend.append(std::span(audio).subspan(16736 + 11519, 1));
    EXPECT_TRUE(frontend.nextChunk(false));
    EXPECT_LT(frontend.heldSamples(), 800u);
    EXPECT_LE(frontend.heldFrames(), 104u);
}

TEST(Nemotron3StreamingFrontend, StreamedFramesAreTheWholeSignalsFrames) {
    const auto audio = testing_support::toneScript({{1, 0.2, 1.5}, {3, 1.6, 2.9}}, 3.0);
    AudioMelSpectrogram whole(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                              AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto expected = whole.computeFlatTransposed(audio, 0.0f);
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    std::vector<float> streamed;
    for (std::size_t at = 0; at < audio.size(); at += 999) {
        frontend.append(std::span(audio).subspan(at, std::min<std::size_t>(999, audio.size() - at)));
        while (auto chunk = frontend.nextChunk(false))
            streamed.insert(streamed.end(), chunk->features.begin(), chunk->features.begin() + 72 * 128);
    }
    while (auto chunk = frontend.nextChunk(true))
        streamed.insert(streamed.end(), chunk->features.begin(),
                        chunk->features.begin() +
                            (chunk->length - chunk->leftOffset - chunk->rightOffset) * 128);
    ASSERT_EQ(frontend.melFramesComputed(), expected.melLength);
    ASSERT_EQ(streamed.size(), expected.mel.size());
    for (std::size_t i = 0; i < streamed.size(); ++i)
        ASSERT_NEAR(streamed[i], expected.mel[i], 1e-3) << i;
}

TEST(Nemotron3StreamingFrontend, FlushingTheEnd) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    frontend.append(std::vector<float>(100, 0.1f));
    EXPECT_FALSE(frontend.nextChunk(false));
    const auto chunk = frontend.nextChunk(true);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->length, 2);
    EXPECT_EQ(chunk->leftOffset, 0);
    EXPECT_EQ(chunk->rightOffset, 0);
    EXPECT_EQ(chunk->features.size(), 104u * 128);
    EXPECT_FALSE(frontend.nextChunk(true));
    frontend.reset();
    EXPECT_FALSE(frontend.nextChunk(true));
    EXPECT_EQ(frontend.samplesReceived(), 0);
}

TEST(Nemotron3FeatureLoader, CoresAndRightOffsets) {
    Nemotron3FeatureLoader loader(Nemotron3Config::fast(), std::vector<float>(150 * 128, 1.0f), 150, 150);
    const std::pair<std::int64_t, std::int64_t> expected[] = {{104, 32}, {78, 6}, {6, 0}};
    for (const auto& [length, right] : expected) {
        const auto chunk = loader.next();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->length, length);
        EXPECT_EQ(chunk->rightOffset, right);
        EXPECT_EQ(chunk->features.size(), 104u * 128);
    }
    EXPECT_FALSE(loader.next());
}

} // namespace
} // namespace corvenna
