#include "engine/diarization/common/diarization_der.h"
#include "engine/diarization/end_to_end/nemotron3_diarizer.h"
#include "testing/failure_message.h"
#include "testing/filled_output_model.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

namespace neural = platform::neural;
using testing_support::ToneTurn;

Nemotron3Config splitFast() {
    return Nemotron3Config(9, 0, 4, 40, 264, 40, "Nemotron3DiarizerFastSplit.mlmodelc", true);
}

Nemotron3Diarizer diarizer(bool split = false) {
    const auto config = split ? splitFast() : Nemotron3Config::fast();
    return Nemotron3Diarizer(config,
                             Nemotron3Models::load(config, testing_support::onnxTestModel("nemotron3"),
                                                   neural::ComputeUnits::cpuOnly));
}

std::vector<float> joined(const std::vector<Nemotron3ChunkResult>& results) {
    std::vector<float> values;
    for (const auto& result : results)
        values.insert(values.end(), result.probabilities.begin(), result.probabilities.end());
    return values;
}

const std::vector<ToneTurn> kEight = {{0, 0.3, 1.5},   {1, 1.7, 3.0},  {2, 3.2, 4.5},  {3, 4.7, 6.0},
                                      {4, 6.2, 7.5},   {5, 7.7, 9.0},  {6, 9.2, 10.5}, {7, 10.7, 12.0},
                                      {0, 12.2, 13.5}, {5, 13.7, 15.0}};

TEST(Nemotron3Diarizer, StreamingEqualsTheWholeRecordingAndSplitEqualsMonolithic) {
    const auto audio = testing_support::toneScript(kEight, 15.5);
    auto whole = diarizer();
    const auto expected = whole.processComplete(audio);
    EXPECT_EQ(expected.frameCount, 1551); // (248000 + 112) ÷ 160 + 1
    EXPECT_EQ(whole.lastProfile().chunkCount, 22);
    EXPECT_EQ(whole.lastProfile().skippedChunks, 0);
    EXPECT_GT(whole.lastProfile().totalSeconds, 0);

    auto streaming = diarizer();
    std::vector<Nemotron3ChunkResult> results;
    for (std::size_t at = 0; at < audio.size(); at += 3001) {
        streaming.appendAudio(std::span(audio).subspan(at, std::min<std::size_t>(3001, audio.size() - at)));
        for (auto& result : streaming.processBufferedAudio())
            results.push_back(std::move(result));
    }
    for (auto& result : streaming.finishStream())
        results.push_back(std::move(result));
    EXPECT_EQ(streaming.streamedFrameCount(), expected.frameCount);
    const auto streamed = joined(results);
    ASSERT_EQ(streamed.size(), expected.probabilities.size());
    for (std::size_t i = 0; i < streamed.size(); ++i)
        ASSERT_NEAR(streamed[i], expected.probabilities[i], 1e-4) << i;

    auto split = diarizer(true);
    const auto splitResult = split.processComplete(audio);
    ASSERT_EQ(splitResult.frameCount, expected.frameCount);
    for (std::size_t i = 0; i < splitResult.probabilities.size(); ++i)
        ASSERT_NEAR(splitResult.probabilities[i], expected.probabilities[i], 1e-4) << i;

    // The eight speakers keep their columns: segments at 10 ms against the script.
    const auto segments =
        Nemotron3Diarizer::segments(expected.probabilities, expected.frameCount, 8, 0.5f, 0.01f, 0.2f);
    std::vector<DERSpeakerSegment> hypothesis;
    for (const auto& s : segments)
        hypothesis.push_back({"column " + std::to_string(s.speakerIndex), s.startSeconds, s.endSeconds});
    const auto der = DiarizationDER::compute(testing_support::referenceOf(kEight), hypothesis, 0.01, 0);
    EXPECT_LT(der.der, 0.05);
    EXPECT_EQ(der.mapping.size(), 8u);
}

TEST(Nemotron3Diarizer, PredictionsThatAreNotNumbersMakeNoSegments) {
    testing_support::TempDir temp;
    const auto config = Nemotron3Config::fast();
    const auto loaded = Nemotron3Models::load(config, testing_support::onnxTestModel("nemotron3"),
                                              neural::ComputeUnits::cpuOnly);
    const testing_support::FilledOutputModel nan("nemotron3-nan", loaded.model(),
                                                 {"speaker_preds", "speaker_preds_10ms"}, temp.path());
    Nemotron3Diarizer d(config,
                        Nemotron3Models(config, nan.model(), loaded.silenceEmbedding(), std::nullopt, 0));
    // 40 s: the speaker cache is compressed over scores that are not numbers.
    const auto result = d.processComplete(testing_support::toneScript(kEight, 40.0));
    EXPECT_EQ(result.frameCount, 4001);
    EXPECT_TRUE(
        Nemotron3Diarizer::segments(result.probabilities, result.frameCount, 8, 0.5f, 0.01f, 0.0f).empty());
}

TEST(Nemotron3Diarizer, OneSecondOfStreaming) {
    auto d = diarizer();
    d.appendAudio(testing_support::toneScript({{0, 0.2, 0.9}}, 1.0));
    EXPECT_TRUE(d.processBufferedAudio().empty());
    const auto results = d.finishStream();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].frameCount, 72);
    EXPECT_EQ(results[1].frameCount, 29);
    EXPECT_EQ(results[1].probabilities.size(), 29u * 8);
    EXPECT_EQ(d.streamedFrameCount(), 101);
    EXPECT_TRUE(d.finishStream().empty());
    EXPECT_EQ(
        testing_support::failureMessage([&] { d.appendAudio(std::vector<float>(10)); }),
        "Invalid Nemotron 3 diarization state: audio appended after finishStream(); call reset() first");
    d.reset();
    EXPECT_EQ(d.streamedFrameCount(), 0);
    d.appendAudio(std::vector<float>(100, 0.01f));
    EXPECT_EQ(d.finishStream().front().frameCount, 2);
}

TEST(Nemotron3Diarizer, EightyMelFramesEndOnTheirLastFrame) {
    auto d = diarizer();
    d.appendAudio(std::vector<float>(12528, 0.01f)); // (12528 + 112) ÷ 160 + 1 = 80 frames
    const auto results = d.finishStream();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].frameCount, 80);
    EXPECT_EQ(results[1].frameCount, 0);
    EXPECT_EQ(d.streamedFrameCount(), 80);
}

TEST(Nemotron3Diarizer, MasksSkipChunksAndEmptyAudio) {
    auto d = diarizer();
    const auto empty = d.processComplete({});
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_TRUE(empty.probabilities.empty());
    const auto audio = testing_support::toneScript({{0, 0.2, 1.4}}, 1.49); // 150 mel frames
    const auto skipped = d.processComplete(audio, std::vector<bool>(150, false));
    EXPECT_EQ(skipped.frameCount, 150);
    EXPECT_EQ(skipped.probabilities, std::vector<float>(150 * 8, 0.0f));
    EXPECT_EQ(d.lastProfile().chunkCount, 0);
    EXPECT_EQ(d.lastProfile().skippedChunks, 3);
    // A mask shorter than the audio: the frames it does not cover are silence.
    std::vector<bool> first(80, true);
    const auto partly = d.processComplete(audio, first);
    EXPECT_EQ(partly.frameCount, 150);
    EXPECT_EQ(d.lastProfile().chunkCount, 2);
    EXPECT_EQ(d.lastProfile().skippedChunks, 1);
    std::vector<float> nan(1600, 0.0f);
    nan[2] = std::numeric_limits<float>::infinity();
    EXPECT_THROW(d.processComplete(nan), Nemotron3Error);
    EXPECT_THROW(d.appendAudio(nan), Nemotron3Error);
}

TEST(Nemotron3Diarizer, StepRunsOneChunkWithoutCounting) {
    auto d = diarizer();
    std::vector<float> chunk(104 * 128, 0.0f);
    const auto result = d.step(chunk, 104, 0, 32);
    EXPECT_EQ(result.frameCount, 72);
    EXPECT_EQ(d.streamedFrameCount(), 0);
}

TEST(Nemotron3Diarizer, Segments) {
    // Speaker 0: frames 1–5 (5 frames), speaker 1: frames 0–2 (3 frames) and active to the end.
    std::vector<float> p(10 * 2, 0.0f);
    for (int f = 1; f <= 5; ++f)
        p[static_cast<std::size_t>(f * 2)] = 0.9f;
    for (int f = 0; f <= 2; ++f)
        p[static_cast<std::size_t>(f * 2 + 1)] = 0.9f;
    for (int f = 7; f < 10; ++f)
        p[static_cast<std::size_t>(f * 2 + 1)] = 0.5f; // exactly the threshold: inactive
    p[9 * 2 + 1] = 0.6f;
    auto segments = Nemotron3Diarizer::segments(p, 10, 2, 0.5f, 0.01f, 0.05f);
    // 5 × 0.01 is 0.049999997 in single precision: below 0.05.
    ASSERT_EQ(segments.size(), 0u);
    segments = Nemotron3Diarizer::segments(p, 10, 2, 0.5f, 0.01f, 0.03f);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (Nemotron3Segment{1, 0.0f, 0.03f}));
    EXPECT_EQ(segments[1].speakerIndex, 0);
    segments = Nemotron3Diarizer::segments(p, 10, 2, 0.5f, 0.01f, 0.0f);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[2], (Nemotron3Segment{1, 9 * 0.01f, 10 * 0.01f})); // still active at the last frame
    EXPECT_TRUE(Nemotron3Diarizer::segments(p, 100, 2, 0.5f, 0.01f, 0.0f).size() ==
                3u); // clamped to the values
}

} // namespace
} // namespace corvenna
