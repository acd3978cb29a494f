#include "engine/asr/streaming/streaming_unified_asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "testing/streaming_tone_script.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::StreamingToneScript;
using testing_support::toneText;

platform::neural::ModelConfiguration tinyConfiguration() {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return configuration;
}

std::unique_ptr<StreamingUnifiedAsrManager> loaded(UnifiedConfig config) {
    auto manager = std::make_unique<StreamingUnifiedAsrManager>(tinyConfiguration(), config);
    manager->loadModels(testing_support::onnxTestModel("parakeet_unified"));
    return manager;
}

PcmBufferView mono(std::span<const float> samples) {
    return {AudioFormat::monoFloat(16000), samples};
}

void feed(StreamingUnifiedAsrManager& manager, std::span<const float> samples, std::size_t piece) {
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        manager.appendAudio(mono(samples.subspan(at, std::min(piece, samples.size() - at))));
        manager.processBufferedAudio();
    }
}

// Two seconds of noise, then codes 14...30 in turn, one per 80-ms frame with a silent frame between, then a
// second of noise.
StreamingToneScript sentenceScript(int tokens) {
    StreamingToneScript script(25 + 2 * tokens + 13);
    std::vector<int> codes;
    for (int i = 0; i < tokens; ++i)
        codes.push_back(14 + i % 17);
    script.sentence(25, codes);
    return script;
}

class UnifiedStreamingTest : public ::testing::TestWithParam<UnifiedConfig> {};

TEST_P(UnifiedStreamingTest, DecodesTheScriptWithItsTimesOnce) {
    const auto script = sentenceScript(60);
    auto manager = loaded(GetParam());
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    feed(*manager, script.samples(), 4097);
    const auto text = manager->finish();
    EXPECT_EQ(text, toneText(script.expectedTokens));
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), text);
    EXPECT_EQ(manager->getPartialTranscript(), text);
    const auto timings = manager->consumeTokenTimings();
    ASSERT_EQ(timings.size(), script.expectedFrames.size());
    for (std::size_t i = 0; i < timings.size(); ++i) {
        EXPECT_DOUBLE_EQ(timings[i].startTime, static_cast<double>(script.expectedFrames[i]) * 0.08) << i;
        EXPECT_DOUBLE_EQ(timings[i].endTime, timings[i].startTime + 0.08) << i;
        EXPECT_FLOAT_EQ(timings[i].confidence, 0.75f);
    }
    EXPECT_EQ(timings.front().token, " w14");
    EXPECT_TRUE(manager->consumeTokenTimings().empty());
    EXPECT_EQ(manager->finish(), text); // a second finish adds nothing
}

TEST_P(UnifiedStreamingTest, BufferSizesAndFormatsAgree) {
    const auto script = sentenceScript(12);
    const auto expected = toneText(script.expectedTokens);
    std::vector<std::size_t> pieces{160, 1279, 4097, script.samples().size()};
    if (GetParam().chunkFrames == 13)
        pieces.push_back(1); // one sample at a time: once is enough
    for (const auto piece : pieces) {
        SCOPED_TRACE(piece);
        auto manager = loaded(GetParam());
        feed(*manager, script.samples(), piece);
        EXPECT_EQ(manager->finish(), expected);
    }
    const auto resampled = AudioConverter(44100.0).resample(script.samples(), 16000);
    std::vector<float> stereo;
    for (const auto sample : resampled) {
        stereo.push_back(sample);
        stereo.push_back(sample);
    }
    auto manager = loaded(GetParam());
    manager->appendAudio({AudioFormat{44100, 2, true}, stereo});
    manager->processBufferedAudio();
    EXPECT_EQ(manager->finish(), expected);
}

INSTANTIATE_TEST_SUITE_P(Configurations, UnifiedStreamingTest,
                         ::testing::Values(UnifiedConfig::parakeet(13, 13), UnifiedConfig::parakeet(7, 7),
                                           UnifiedConfig::parakeet(2, 2), UnifiedConfig::parakeet(7, 1)),
                         [](const auto& testInfo) { return "context_" + testInfo.param.contextSuffix(); });

TEST(UnifiedStreaming, NothingHappensBeforeAChunkAndItsLookAhead) {
    auto manager = loaded(UnifiedConfig::parakeet(13, 13));
    int calls = 0;
    manager->setPartialTranscriptCallback([&](const std::string&) { ++calls; });
    StreamingToneScript script(26); // 33280 samples
    script.tone(3, 20);
    const std::vector<float> most(script.samples().begin(), script.samples().end() - 1);
    feed(*manager, most, most.size());
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(calls, 0);
    manager->appendAudio(mono(std::span(script.samples()).last(1)));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "w20");
    EXPECT_EQ(calls, 1);
}

TEST(UnifiedStreaming, AHeldToneAcrossAChunkEdgeIsOneToken) {
    for (const std::int64_t edge : {26, 33}) { // the first chunk ends at frame 13, later ones every 13
        StreamingToneScript script(80);
        script.tone(edge - 2, 22, 4);
        auto manager = loaded(UnifiedConfig::parakeet(13, 13));
        feed(*manager, script.samples(), 1280);
        EXPECT_EQ(manager->finish(), "w22") << edge;
    }
}

TEST(UnifiedStreaming, NeedsLoadedModelsAndStartsOverAfterReset) {
    StreamingUnifiedAsrManager bare(tinyConfiguration());
    EXPECT_EQ(bare.displayName(), "Parakeet Unified 0.6B (2080ms)");
    EXPECT_EQ(StreamingUnifiedAsrManager(tinyConfiguration(), UnifiedConfig::parakeet(7, 1)).displayName(),
              "Parakeet Unified 0.6B (640ms)");
    const auto script = sentenceScript(6);
    bare.appendAudio(mono(script.samples())); // audio waits for the models
    EXPECT_THROW(bare.processBufferedAudio(), ASRError);
    EXPECT_THROW(bare.finish(), ASRError);

    auto manager = loaded(UnifiedConfig::parakeet(7, 7));
    feed(*manager, script.samples(), 4097);
    const auto text = manager->finish();
    EXPECT_EQ(text, toneText(script.expectedTokens));
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    feed(*manager, script.samples(), 4097);
    EXPECT_EQ(manager->finish(), text);
    const auto timings = manager->consumeWordTimings();
    ASSERT_FALSE(timings.empty());
    EXPECT_DOUBLE_EQ(timings.front().startTime, static_cast<double>(script.expectedFrames.front()) * 0.08);
    manager->cleanup();
    EXPECT_THROW(manager->finish(), ASRError);
}

} // namespace
} // namespace corvenna
