#include "engine/asr/streaming/streaming_eou_asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "platform/task.h"
#include "testing/streaming_tone_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <stop_token>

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

std::filesystem::path eouFolder(StreamingChunkSize size) {
    return testing_support::onnxTestModel("streaming_eou") / std::string(info(size).modelSubdirectory);
}

std::unique_ptr<StreamingEouAsrManager> loaded(StreamingChunkSize size, bool fused = false) {
    auto manager = std::make_unique<StreamingEouAsrManager>(tinyConfiguration(), size, 1280, false, fused);
    manager->loadModels(eouFolder(size));
    return manager;
}

PcmBufferView mono(std::span<const float> samples) {
    return {AudioFormat::monoFloat(16000), samples};
}

// Two seconds of noise, then codes 14...30 in turn (neighbours differ), one per 80-ms frame back to back,
// then 1.6 s of noise, so that the windows decoded while streaming hold every token.
StreamingToneScript sentenceScript(int tokens) {
    StreamingToneScript script(25 + tokens + 20);
    std::vector<int> codes;
    for (int i = 0; i < tokens; ++i)
        codes.push_back(14 + i % 17);
    script.sentence(25, codes, 0);
    return script;
}

void feed(StreamingEouAsrManager& manager, std::span<const float> samples, std::size_t piece) {
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        manager.appendAudio(mono(samples.subspan(at, std::min(piece, samples.size() - at))));
        manager.processBufferedAudio();
    }
}

struct SizeCase {
    StreamingChunkSize size;
    bool fused;
};

class EouEngineTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EouEngineTest, DecodesTheScriptWithItsTimes) {
    const auto script = sentenceScript(40);
    auto manager = loaded(GetParam().size, GetParam().fused);
    EXPECT_EQ(manager->usesFusedDecoder(), GetParam().fused);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    feed(*manager, script.samples(), 4097);
    std::vector<std::int64_t> expectedMs;
    for (const auto frame : script.expectedFrames)
        expectedMs.push_back(frame * 80);
    EXPECT_EQ(manager->getTokenTimestampsMs(), expectedMs);
    const auto text = manager->finish();
    EXPECT_EQ(text, toneText(script.expectedTokens));
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), text);
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->finish(), "");
}

TEST_P(EouEngineTest, TimestampsCountFromTheStreamStart) {
    const auto script = sentenceScript(12);
    auto manager = loaded(GetParam().size, GetParam().fused);
    feed(*manager, script.samples(), script.samples().size());
    std::vector<std::int64_t> expectedMs;
    for (const auto frame : script.expectedFrames)
        expectedMs.push_back(frame * 80);
    EXPECT_EQ(manager->getTokenTimestampsMs(), expectedMs);
    const auto raw = manager->getRawTokenStrings();
    ASSERT_EQ(raw.size(), script.expectedTokens.size());
    EXPECT_EQ(raw.front(), "\u2581w14");
}

TEST_P(EouEngineTest, BufferSizesAndFormatsAgree) {
    const auto script = sentenceScript(10);
    std::vector<std::int64_t> expectedMs;
    for (const auto frame : script.expectedFrames)
        expectedMs.push_back(frame * 80);
    std::vector<std::size_t> pieces{160, 1279, 4097, script.samples().size()};
    if (GetParam().size == StreamingChunkSize::ms1280)
        pieces.push_back(1); // one sample at a time: once is enough
    for (const auto piece : pieces) {
        SCOPED_TRACE(piece);
        auto manager = loaded(GetParam().size, GetParam().fused);
        feed(*manager, script.samples(), piece);
        EXPECT_EQ(manager->getTokenTimestampsMs(), expectedMs);
        EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
    }

    // 44.1 kHz stereo, all at once.
    const auto resampled = AudioConverter(44100.0).resample(script.samples(), 16000);
    std::vector<float> stereo;
    for (const auto sample : resampled) {
        stereo.push_back(sample);
        stereo.push_back(sample);
    }
    auto manager = loaded(GetParam().size, GetParam().fused);
    manager->appendAudio({AudioFormat{44100, 2, true}, stereo});
    manager->processBufferedAudio();
    EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
}

INSTANTIATE_TEST_SUITE_P(Sizes, EouEngineTest,
                         ::testing::Values(SizeCase{StreamingChunkSize::ms160, false},
                                           SizeCase{StreamingChunkSize::ms320, false},
                                           SizeCase{StreamingChunkSize::ms1280, false},
                                           SizeCase{StreamingChunkSize::ms160, true},
                                           SizeCase{StreamingChunkSize::ms320, true}));

// The end-of-utterance tone (code 31) after a word, then silence: confirmed in the 16th, 4th or next window
// after the one that first predicted it.
struct EouCase {
    StreamingChunkSize size;
    std::int64_t windowsAfter;
};

class EouDebounceTest : public ::testing::TestWithParam<EouCase> {};

TEST_P(EouDebounceTest, ConfirmsAfterTheDebounce) {
    StreamingToneScript script(100);
    script.sentence(25, {20});
    const std::int64_t eouFrame = 40; // in a window without a token
    script.tone(eouFrame, 31);
    auto manager = loaded(GetParam().size);
    const auto sizeInfo = info(GetParam().size);
    std::vector<std::string> confirmed;
    std::int64_t windowsSeen = 0; // windows processed before the current call
    std::vector<std::int64_t> confirmedInWindow;
    manager->setEouCallback([&](const std::string& text) {
        confirmed.push_back(text);
        confirmedInWindow.push_back(windowsSeen);
    });
    // One window per call, counting them.
    const std::span<const float> samples(script.samples());
    std::size_t fed = 0;
    while (fed < samples.size()) {
        const auto piece =
            std::min<std::size_t>(static_cast<std::size_t>(sizeInfo.shiftSamples), samples.size() - fed);
        manager->appendAudio(mono(samples.subspan(fed, piece)));
        fed += piece;
        manager->processBufferedAudio();
        if (fed >= static_cast<std::size_t>(sizeInfo.chunkSamples))
            ++windowsSeen;
    }
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed.front(), "w20");
    // The window that first predicted it decodes the 80-ms frame eouFrame among its first frames.
    const std::int64_t framesPerWindow = sizeInfo.shiftSamples / 1280;
    const std::int64_t detectedWindow = eouFrame / framesPerWindow;
    EXPECT_EQ(confirmedInWindow.front(), detectedWindow + GetParam().windowsAfter);
    ASSERT_EQ(manager->getEouTimestampsMs().size(), 1u);
    EXPECT_EQ(manager->getEouTimestampsMs().front(),
              (detectedWindow + GetParam().windowsAfter + 1) * sizeInfo.shiftSamples / 16);
    EXPECT_TRUE(manager->eouDetected());
    // Finish keeps the flag; reset clears it.
    manager->finish();
    EXPECT_TRUE(manager->eouDetected());
    manager->reset();
    EXPECT_FALSE(manager->eouDetected());
}

INSTANTIATE_TEST_SUITE_P(Sizes, EouDebounceTest,
                         ::testing::Values(EouCase{StreamingChunkSize::ms160, 16},
                                           EouCase{StreamingChunkSize::ms320, 4},
                                           EouCase{StreamingChunkSize::ms1280, 1}));

TEST(StreamingEouAsrManager, FinishDecodesEveryKeptSample) {
    // Two tones inside the last, partial window: the one past the first shift is decoded too.
    StreamingToneScript script(30);
    script.sentence(25, {15, 16});
    auto manager = loaded(StreamingChunkSize::ms160);
    manager->appendAudio(mono(script.samples()));
    EXPECT_EQ(manager->finish(), "w15 w16");

    auto unprocessed = loaded(StreamingChunkSize::ms1280);
    unprocessed->appendAudio(mono(script.samples()));
    EXPECT_EQ(unprocessed->finish(), "w15 w16");
}

TEST(StreamingEouAsrManager, ResetMidUtteranceStartsAgainFromZero) {
    StreamingToneScript script(10, 0.0);
    script.tone(2, 17, 6); // a held tone
    auto manager = loaded(StreamingChunkSize::ms160);
    const std::span<const float> samples(script.samples());
    manager->appendAudio(mono(samples.first(5 * 1280)));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "w17");
    manager->reset();
    manager->appendAudio(mono(samples.subspan(5 * 1280)));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "w17");
    EXPECT_EQ(manager->getTokenTimestampsMs(), std::vector<std::int64_t>{0});
}

TEST(StreamingEouAsrManager, BadAudioAppendsNothing) {
    auto manager = loaded(StreamingChunkSize::ms160);
    std::vector<float> samples(3000, 0.0f);
    samples[2001] = std::numeric_limits<float>::quiet_NaN();
    try {
        manager->appendAudio({AudioFormat{16000, 2, true}, samples});
        FAIL() << "NaN accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_NE(std::string(error.what()).find("Audio sample 1000 (channel 1)"), std::string::npos)
            << error.what();
    }
    samples[2001] = std::numeric_limits<float>::infinity();
    EXPECT_THROW(manager->appendAudio(mono(samples)), ASRError);
    std::vector<float> sevenChannels(7 * 3, 0.0f);
    EXPECT_ANY_THROW(manager->appendAudio({AudioFormat{16000, 0, false}, sevenChannels}));
    EXPECT_EQ(manager->finish(), "");
    EXPECT_TRUE(manager->getTokenTimestampsMs().empty());
}

TEST(StreamingEouAsrManager, NotLoadedAndCleanedUpFailAndKeepTheAudio) {
    StreamingEouAsrManager manager(tinyConfiguration(), StreamingChunkSize::ms320, 1280, false, false);
    EXPECT_EQ(manager.displayName(), "Parakeet EOU 120M (630ms)");
    manager.reset();
    const std::vector<float> samples(20000, 0.0f);
    manager.appendAudio(mono(samples));
    try {
        manager.processBufferedAudio();
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
    auto loadedManager = loaded(StreamingChunkSize::ms160);
    loadedManager->cleanup();
    loadedManager->appendAudio(mono(samples));
    EXPECT_THROW(loadedManager->processBufferedAudio(), ASRError);
    loadedManager->loadModels(eouFolder(StreamingChunkSize::ms160));
    EXPECT_EQ(loadedManager->finish(), "");
}

TEST(StreamingEouAsrManager, CancelledProcessingKeepsTheWindowAndCallsNothingLater) {
    const auto script = sentenceScript(6);
    auto manager = loaded(StreamingChunkSize::ms320);
    int calls = 0;
    manager->setPartialTranscriptCallback([&](const std::string&) { ++calls; });
    manager->appendAudio(mono(script.samples()));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager->processBufferedAudio(stop.get_token()), platform::CancellationError);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(manager->finish(), toneText(script.expectedTokens));
}

TEST(StreamingEouAsrManager, FusedPathFollowsTheEnvironmentValue) {
    EXPECT_TRUE(eouFusedDecoderRequested("1"));
    EXPECT_FALSE(eouFusedDecoderRequested("true"));
    EXPECT_FALSE(eouFusedDecoderRequested("01"));
    EXPECT_FALSE(eouFusedDecoderRequested(""));
    EXPECT_FALSE(eouFusedDecoderRequested(std::nullopt));
}

TEST(StreamingEouAsrManager, DebugFeaturesAreSaved) {
    StreamingEouAsrManager manager(tinyConfiguration(), StreamingChunkSize::ms160, 1280, true, false);
    manager.loadModels(eouFolder(StreamingChunkSize::ms160));
    manager.injectSilence(0.16);
    manager.processBufferedAudio();
    testing_support::TempDir dir;
    manager.saveDebugFeatures(dir.path() / "features.json");
    std::ifstream file(dir.path() / "features.json");
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_NE(content.str().find("\"count\": " + std::to_string(128 * 17)), std::string::npos);
}

} // namespace
} // namespace corvenna
