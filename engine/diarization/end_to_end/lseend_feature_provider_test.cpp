#include "engine/diarization/end_to_end/lseend_feature_provider.h"
#include "engine/diarization/end_to_end/lseend_model.h"
#include "testing/test_models.h"
#include "testing/tone_script.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

namespace neural = platform::neural;

const LSEENDModel& stepModel(int step) {
    static const LSEENDModel one(testing_support::onnxTestModel("lseend") / "Step1.mlmodelc",
                                 neural::ComputeUnits::cpuOnly);
    static const LSEENDModel five(testing_support::onnxTestModel("lseend") / "Step5.mlmodelc",
                                  neural::ComputeUnits::cpuOnly);
    return step == 1 ? one : five;
}

std::vector<float> noise8k(std::size_t count, unsigned seed = 3) {
    std::vector<float> samples(count);
    std::uint32_t state = seed;
    for (auto& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = 0.01f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    return samples;
}

std::vector<float> melOf(const LSEENDInput& input) {
    return neural::floatValues(*input.melFeatures());
}

// Metadata of the 500-ms model: H 80, S 10, C 5, X 10, D 2, N 256: an audio chunk is 4000 samples.
TEST(LSEENDFeatureProvider, ChunksNeedTwoAudioChunksAtFirst) {
    const auto& m = stepModel(5).metadata();
    LSEENDFeatureProvider provider(m);
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
    const auto audio = noise8k(3 * 4000 + 48);
    // One audio chunk needs 4000 + 128 − 80 samples and gives 50 frames: not enough for a model input.
    provider.enqueueAudio(std::span(audio).first(4047), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 0);
    provider.enqueueAudio(std::span(audio).subspan(4047, 1), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 0);
    provider.enqueueAudio(std::span(audio).subspan(4048, 4000), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 1);
    auto* first = provider.emitNextChunk();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->warmupFrames, 2);
    EXPECT_EQ(neural::floatValues(*first->decoderMask()), (std::vector<float>{0, 0, 1, 1, 1}));
    // The leading context is zeros, and the first real frame is all zeros after normalisation.
    const auto mel = melOf(*first);
    for (std::size_t i = 0; i < 11 * 23; ++i)
        ASSERT_EQ(mel[i], 0.0f) << i;
    EXPECT_NE(mel[11 * 23], 0.0f);
    provider.enqueueAudio(std::span(audio).subspan(8048, 3999), std::nullopt, true);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
    provider.enqueueAudio(std::span(audio).subspan(12047, 1), std::nullopt, true);
    auto* second = provider.emitNextChunk();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->warmupFrames, 0);
    EXPECT_EQ(neural::floatValues(*second->decoderMask()), std::vector<float>(5, 1.0f));
}

TEST(LSEENDFeatureProvider, ADelayLongerThanAChunkSpansSeveralChunks) {
    LSEENDFeatureProvider provider(stepModel(1).metadata()); // C 1, D 2
    provider.enqueueAudio(noise8k(8000), std::nullopt, true);
    std::vector<std::int64_t> warmups;
    while (auto* input = provider.emitNextChunk())
        warmups.push_back(input->warmupFrames);
    ASSERT_GE(warmups.size(), 4u);
    EXPECT_EQ(std::vector<std::int64_t>(warmups.begin(), warmups.begin() + 4),
              (std::vector<std::int64_t>{1, 1, 0, 0}));
}

TEST(LSEENDFeatureProvider, DigitalSilenceDoesNotMoveTheRunningMean) {
    const auto& m = stepModel(1).metadata();
    LSEENDFeatureProvider drained(m);
    drained.drainRightContextWithSilence(true);
    while (drained.emitNextChunk()) {
    }
    drained.enqueueAudio(noise8k(16000), std::nullopt, true);
    float largest = 0;
    while (auto* input = drained.emitNextChunk()) {
        for (const float value : melOf(*input))
            largest = std::max(largest, value);
    }
    // Noise against noise: a few tenths at most (against the log floor it would be about 5).
    EXPECT_LT(largest, 1.5f);
}

TEST(LSEENDFeatureProvider, TheFirstFrameAndEveryFrameOfSilenceAreZeros) {
    const auto& m = stepModel(1).metadata();
    LSEENDFeatureProvider silence(m), noise(m);
    silence.enqueueAudio(std::vector<float>(16000, 0.0f), std::nullopt, true);
    noise.enqueueAudio(noise8k(16000), std::nullopt, true);
    const auto* quiet = silence.emitNextChunk();
    ASSERT_TRUE(quiet);
    for (const float value : melOf(*quiet))
        ASSERT_EQ(value, 0.0f);
    // The first frame after the context's leading zeros is its own mean.
    const auto* first = noise.emitNextChunk();
    ASSERT_TRUE(first);
    const auto values = melOf(*first);
    const auto firstFrame = static_cast<std::size_t>(m.contextSize * m.nMels);
    for (std::size_t i = 0; i < firstFrame + static_cast<std::size_t>(m.nMels); ++i)
        ASSERT_EQ(values[i], 0.0f) << i;
    EXPECT_TRUE(std::any_of(values.begin() + static_cast<std::ptrdiff_t>(firstFrame + m.nMels), values.end(),
                            [](float v) { return v != 0.0f; }));
}

TEST(LSEENDFeatureProvider, RatesAndEmptyInput) {
    const auto& m = stepModel(5).metadata();
    LSEENDFeatureProvider direct(m), converted(m), empty(m);
    const auto audio = noise8k(12000);
    direct.enqueueAudio(audio, std::nullopt, true);
    converted.enqueueAudio(audio, 8000.0, true);
    EXPECT_EQ(melOf(*direct.emitNextChunk()), melOf(*converted.emitNextChunk()));
    empty.enqueueAudio({}, 16000.0, true);
    EXPECT_EQ(empty.readyChunks(), 0);
}

TEST(LSEENDFeatureProvider, DrainingAppendsSilenceUpToAWholeChunk) {
    // 100-ms model: an audio chunk is 800 samples. 1000 samples and the 80 × (10 + 20) + 128 = 2528 samples
    // of silence, with the 128 leading zeros and 48 of context, round up to 5 whole audio chunks: 50 frames
    // behind the 10 zero frames make 4 model inputs of 21 frames.
    LSEENDFeatureProvider provider(stepModel(1).metadata());
    provider.enqueueAudio(noise8k(1000), std::nullopt, false);
    EXPECT_EQ(provider.readyChunks(), 0);
    provider.drainRightContextWithSilence(true);
    EXPECT_EQ(provider.readyChunks(), 4);
    // Without flush the audio stays unframed until the next chunk is asked for.
    LSEENDFeatureProvider lazy(stepModel(1).metadata());
    lazy.enqueueAudio(noise8k(1000), std::nullopt, false);
    lazy.drainRightContextWithSilence(false);
    EXPECT_EQ(lazy.readyChunks(), 0);
    std::int64_t chunks = 0;
    while (lazy.emitNextChunk())
        ++chunks;
    EXPECT_EQ(chunks, 4);
}

TEST(LSEENDFeatureProvider, SnapshotsRollBackQueuesAndOptionallyTheModelState) {
    const auto& model = stepModel(5);
    LSEENDFeatureProvider provider(model.metadata());
    const auto audio = noise8k(5 * 4000 + 48);
    provider.enqueueAudio(std::span(audio).first(8048), std::nullopt, true);
    auto* first = provider.emitNextChunk();
    ASSERT_NE(first, nullptr);
    model.predict(*first);
    auto snapshot = provider.takeSnapshot();
    const auto stateThen = neural::floatValues(*snapshot.state.encRetScale());
    provider.enqueueAudio(std::span(audio).subspan(8048), std::nullopt, true);
    auto* next = provider.emitNextChunk();
    ASSERT_NE(next, nullptr);
    const auto expectedMel = melOf(*next);
    model.predict(*next);
    EXPECT_NE(neural::floatValues(*next->state().encRetScale()), stateThen);
    provider.rollback(std::move(snapshot), false);
    EXPECT_EQ(provider.emitNextChunk(), nullptr); // the later audio went with the rollback
    provider.enqueueAudio(std::span(audio).subspan(8048), std::nullopt, true);
    auto* again = provider.emitNextChunk();
    ASSERT_EQ(again, first); // the one input object of the stream
    EXPECT_EQ(melOf(*again), expectedMel);
    EXPECT_EQ(neural::floatValues(*again->state().encRetScale()), stateThen);

    model.predict(*again);
    auto keep = provider.takeSnapshot();
    auto* third = provider.emitNextChunk();
    ASSERT_NE(third, nullptr);
    const auto thirdMel = melOf(*third);
    model.predict(*third);
    const auto advanced = neural::floatValues(*third->state().encRetScale());
    provider.rollback(std::move(keep), true);
    auto* replayed = provider.emitNextChunk();
    ASSERT_NE(replayed, nullptr);
    EXPECT_EQ(melOf(*replayed), thirdMel);
    EXPECT_EQ(neural::floatValues(*replayed->state().encRetScale()), advanced);

    provider.reset();
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
    EXPECT_EQ(neural::floatValues(*first->state().encRetScale()), std::vector<float>{0.0f});
    provider.enqueueAudio(std::span(audio).first(8048), std::nullopt, true);
    EXPECT_EQ(provider.emitNextChunk(), first);
}

} // namespace
} // namespace corvenna
