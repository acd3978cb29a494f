// The recogniser's entry points: sample arrays, buffers and files (in memory or through a memory-mapped
// temporary sample file), their limits and their progress sessions.
#include "engine/asr/batch/asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "platform/audio/audio_file_error.h"
#include "platform/audio/wav_writer.h"
#include "platform/paths.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/log_recorder.h"
#include "testing/recognition_results.h"
#include "testing/scripted_parakeet.h"
#include "testing/tdt_script.h"
#include "testing/temp_dir.h"
#include "testing/tiny_parakeet.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::drain;
using testing_support::framesOf;
using testing_support::tokensOf;

using testing_support::failureMessage;
using testing_support::pieceId;
using testing_support::TdtScript;
using testing_support::tinyParakeet;

void writeWav(const std::filesystem::path& file, std::span<const float> samples, int rate = 16000,
              int channels = 1) {
    platform::audio::WavWriter writer(file, rate, channels, platform::audio::WavSampleFormat::float32);
    writer.write(samples);
    writer.close();
}

// A sentence every three seconds.
TdtScript sentences(std::int64_t seconds, const TokenVocabulary& vocabulary) {
    TdtScript script(seconds * 16000);
    const std::vector<std::int64_t> ids{pieceId(vocabulary, "\u2581good"),
                                        pieceId(vocabulary, "\u2581morning"),
                                        pieceId(vocabulary, "\u2581light"), pieceId(vocabulary, ".")};
    for (std::int64_t frame = 5; frame + 20 < script.frames(); frame += 37)
        script.sentence(frame, ids);
    return script;
}

class TranscriptionTest : public ::testing::Test {
protected:
    testing_support::TempDir temp;
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (temp / "cache").c_str()};
    const AsrModels& models = tinyParakeet("v3", AsrModelVersion::v3);

    // Temporary sample files the long-file path left behind.
    std::size_t leftovers() const {
        const auto folder = platform::paths::temporaryFolder();
        std::error_code error;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            count += entry.path().filename().string().starts_with("corvenna-streaming-") ? 1 : 0;
        return count;
    }
};

TEST_F(TranscriptionTest, EveryEntryPointNeedsModels) {
    AsrManager manager;
    auto state = TdtDecoderState::make(2);
    const std::vector<float> samples(16000, 0.0f);
    writeWav(temp / "short.wav", samples);
    std::vector<float> longer(600000, 0.0f);
    writeWav(temp / "long.wav", longer);
    const std::string message = "AsrManager not initialized. Call initialize() first.";
    EXPECT_EQ(failureMessage([&] { manager.transcribe(std::span<const float>(samples), state); }), message);
    EXPECT_EQ(failureMessage([&] {
                  manager.transcribe(PcmBufferView{AudioFormat{}, samples}, state);
              }),
              message);
    EXPECT_EQ(failureMessage([&] { manager.transcribe(temp / "short.wav", state); }), message);
    EXPECT_EQ(failureMessage([&] { manager.transcribe(temp / "long.wav", state); }), message);
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_THROW(manager.transcribe(temp / "missing.wav", state), platform::audio::AudioFileError);
}

TEST_F(TranscriptionTest, AtLeastThreeTenthsOfASecond) {
    AsrManager manager(ASRConfig::defaults(), models);
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(failureMessage([&] { manager.transcribe(std::vector<float>(4799, 0.0f), state); }),
              "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_FALSE(state.lastToken);
    const auto result = manager.transcribe(std::vector<float>(4800, 0.0f), state);
    EXPECT_DOUBLE_EQ(result.duration, 0.3);
}

TEST_F(TranscriptionTest, SamplesThatAreNotNumbersAreRefusedBeforeAnyModelRuns) {
    testing_support::ScriptedParakeet set(temp / "set", [](const testing_support::ScriptedJointInput&) {
        return testing_support::ScriptedJointDecision{8192, 0.9f, 1};
    });
    AsrManager manager(ASRConfig::defaults(), set.models());
    auto state = TdtDecoderState::make(2);
    std::vector<float> samples(20000, 0.1f);
    samples[1234] = NAN;
    EXPECT_EQ(failureMessage([&] { manager.transcribe(std::span<const float>(samples), state); }),
              "ASR processing failed: Audio sample 1234 is not a finite number (NaN or infinity)");
    samples[1234] = 0;
    samples.resize(600000, 0.0f);
    samples[500000] = -INFINITY;
    EXPECT_EQ(failureMessage([&] { manager.transcribe(std::span<const float>(samples), state); }),
              "ASR processing failed: Audio sample 500000 is not a finite number (NaN or infinity)");
    // In a file, the audio reader refuses it first.
    writeWav(temp / "nan.wav", samples);
    EXPECT_EQ(failureMessage([&] { manager.transcribe(temp / "nan.wav", state); }),
              "Processing failed: Failed while reading audio: Could not decode the audio in \"" +
                  (temp / "nan.wav").string() + "\": a sample is not a finite number.");
    EXPECT_TRUE(set.preprocessorCalls().calls().empty());
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(TranscriptionTest, AShortBufferIsAlignedToWholeFramesAndContinuesTheState) {
    testing_support::ScriptedParakeet set(
        temp / "set",
        [](const testing_support::ScriptedJointInput& input) {
            return testing_support::ScriptedJointDecision{input.frame == 4 ? 9 : 8192, 0.9f, 1};
        },
        {.recordInputs = true});
    AsrManager manager(ASRConfig::defaults(), set.models());
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(std::vector<float>(16000, 0.0f), state);
    const auto calls = set.preprocessorCalls().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inputs.at("audio_length").multiArrayValue()->value(0), 16640); // 13 frames
    EXPECT_EQ(calls[0].inputs.at("audio_signal").multiArrayValue()->shape()[1], 240000);
    EXPECT_DOUBLE_EQ(result.duration, 1.0);
    EXPECT_EQ(tokensOf(result), (std::vector<std::int64_t>{9}));
    EXPECT_DOUBLE_EQ(result.tokenTimings->front().startTime, 3 * 0.08);
    EXPECT_EQ(state.lastToken, 9);
}

TEST_F(TranscriptionTest, NothingDecoded) {
    AsrManager manager(ASRConfig::defaults(), models);
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(std::vector<float>(32000, 0.0f), state);
    EXPECT_EQ(result.text, "");
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_TRUE(result.tokenTimings->empty());
    EXPECT_DOUBLE_EQ(result.duration, 2.0);
    EXPECT_GT(result.processingTime, 0);
    EXPECT_FALSE(result.performanceMetrics || result.ctcDetectedTerms || result.ctcAppliedTerms);
}

TEST_F(TranscriptionTest, OnlyLongAudioPublishesProgress) {
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 2}), models);
    const auto stream = manager.transcriptionProgressStream();
    auto state = TdtDecoderState::make(2);
    const auto script = sentences(16, models.vocabulary);
    manager.transcribe(std::span<const float>(script.samples()).first(240000), state);
    const auto result = manager.transcribe(std::span<const float>(script.samples()).first(240001), state);
    EXPECT_DOUBLE_EQ(result.duration, 240001.0 / 16000);
    const auto values = drain(*stream); // the session the short one left open, ended by the long one
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
    EXPECT_NE(manager.transcriptionProgressStream(), stream);
}

TEST_F(TranscriptionTest, ABufferIsConvertedFirst) {
    AsrManager manager(ASRConfig::defaults(), models);
    auto state = TdtDecoderState::make(2);
    const auto script = sentences(6, models.vocabulary);
    const auto result = manager.transcribe(PcmBufferView{AudioFormat{}, script.samples()}, state);
    EXPECT_EQ(tokensOf(result), script.expectedTokens);
    std::vector<float> stereo(96000, 0.0f); // one second of 48 kHz stereo silence
    AudioFormat format;
    format.sampleRate = 48000;
    format.channelCount = 2;
    format.interleaved = true;
    const auto silent = manager.transcribe(PcmBufferView{format, stereo}, state);
    EXPECT_NEAR(silent.duration, 1.0, 0.01);
}

TEST_F(TranscriptionTest, FilesAboveTheThresholdStreamThroughATemporaryFile) {
    const ASRConfig config({.streamingThreshold = 100000});
    AsrManager manager(config, models);
    const auto script = sentences(7, models.vocabulary); // 112000 samples
    struct Case {
        std::int64_t samples;
        int rate;
        bool streams;
    };
    const Case cases[] = {{100000, 16000, false}, {100001, 16000, true}, {275625, 44100, false}};
    for (const auto& c : cases) {
        // The script at 16 kHz; silence at other rates, whose resampling the script would not survive.
        std::vector<float> samples(static_cast<std::size_t>(c.samples), 0.0f);
        if (c.rate == 16000)
            std::copy_n(script.samples().begin(), c.samples, samples.begin());
        writeWav(temp / "file.wav", samples, c.rate);
        const testing_support::LogRecorder log;
        auto state = TdtDecoderState::make(2);
        manager.transcribe(temp / "file.wav", state);
        EXPECT_EQ(!log.startingWith("AudioSourceFactory", "Streaming audio total samples=").empty(),
                  c.streams)
            << c.samples;
        EXPECT_EQ(state.lastToken.has_value(), !c.streams && c.rate == 16000)
            << c.samples; // in one model call
        EXPECT_EQ(leftovers(), 0u);
    }
    AsrManager inMemory(ASRConfig({.streamingEnabled = false, .streamingThreshold = 100000}), models);
    const testing_support::LogRecorder log;
    auto state = TdtDecoderState::make(2);
    writeWav(temp / "file.wav", script.samples());
    inMemory.transcribe(temp / "file.wav", state);
    EXPECT_TRUE(log.startingWith("AudioSourceFactory", "Streaming audio total samples=").empty());
}

TEST_F(TranscriptionTest, TenMinuteFloatWavInMemoryAndThroughTheLongFilePath) {
    const auto script = sentences(600, models.vocabulary);
    writeWav(temp / "long.wav", script.samples());
    for (const bool streaming : {true, false}) {
        AsrManager manager(ASRConfig({.streamingEnabled = streaming}), models);
        const auto stream = manager.transcriptionProgressStream();
        auto state = TdtDecoderState::make(2);
        const auto result = manager.transcribe(temp / "long.wav", state);
        EXPECT_EQ(tokensOf(result), script.expectedTokens) << streaming;
        EXPECT_EQ(framesOf(result), script.expectedFrames) << streaming;
        EXPECT_DOUBLE_EQ(result.duration, 600.0);
        EXPECT_FALSE(state.lastToken);
        EXPECT_EQ(drain(*stream).back(), 1.0);
        EXPECT_EQ(leftovers(), 0u);
    }
}

TEST_F(TranscriptionTest, TheLongFilePathCleansUpAfterFailureAndCancellation) {
    AsrManager manager(ASRConfig::defaults(), models);
    auto state = TdtDecoderState::make(2);
    writeWav(temp / "short.wav", std::vector<float>(4000, 0.1f));
    EXPECT_EQ(failureMessage([&] { manager.transcribeDiskBacked(temp / "short.wav", state); }),
              "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_EQ(leftovers(), 0u);

    const auto script = sentences(40, models.vocabulary);
    writeWav(temp / "long.wav", script.samples());
    const auto stream = manager.transcriptionProgressStream();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager.transcribe(temp / "long.wav", state, std::nullopt, stop.get_token()),
                 platform::CancellationError);
    EXPECT_THROW(drain(*stream), platform::CancellationError);
    EXPECT_EQ(leftovers(), 0u);

    testing_support::writeFile(temp / "empty.wav", "");
    EXPECT_THROW(manager.transcribe(temp / "empty.wav", state), platform::audio::AudioFileError);
    testing_support::writeFile(temp / "truncated.wav",
                               testing_support::readFile(temp / "long.wav").substr(0, 30));
    EXPECT_ANY_THROW(manager.transcribe(temp / "truncated.wav", state));
    EXPECT_EQ(leftovers(), 0u);
}

} // namespace
} // namespace corvenna
