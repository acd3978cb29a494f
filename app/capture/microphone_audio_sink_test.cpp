#include "app/capture/capture_test_support.h"
#include "app/capture/microphone_audio_sink.h"
#include "platform/audio/audio_file_reader.h"
#include "testing/file_size_limit.h"
#include "testing/sound_test_support.h"

#include <gtest/gtest.h>
#include <numeric>

namespace vellorquin {
namespace {

using capture_testing::CaptureFolderFixture;
namespace audio = platform::audio;

// Frames numbered 0, 1, 2, … (as sample values), so that a snapshot shows which frames it holds.
std::vector<float> numbered(std::size_t first, std::size_t frames, int channels) {
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(first + i) + 0.5f * static_cast<float>(c);
    return samples;
}

void appendInBlocks(MicrophoneAudioSink& sink, const std::vector<float>& samples,
                    std::size_t blockFrames = 2048) {
    const auto channels = static_cast<std::size_t>(sink.channels());
    for (std::size_t at = 0; at < samples.size(); at += blockFrames * channels) {
        const std::size_t size = std::min(blockFrames * channels, samples.size() - at);
        sink.append({sink.sampleRate(), sink.channels(), std::span(samples).subspan(at, size)});
    }
}

class MicrophoneAudioSinkTest : public ::testing::Test, protected CaptureFolderFixture {};

TEST_F(MicrophoneAudioSinkTest, SnapshotsHoldTheLastTwentyFourSecondsOldestFirstWithTheRightEnd) {
    // A small rate keeps the numbered frames exact in float.
    constexpr int kRate = 1000;
    struct Case {
        std::size_t frames;
        std::size_t expectedFirst;
        std::size_t expectedCount;
    };
    const Case cases[] = {
        {1, 0, 1},
        {10000, 0, 10000},    // fewer than 24 s: exactly what was captured
        {24000, 0, 24000},    // exactly full
        {30500, 6500, 24000}, // the ring wrapped: the last 24 s
    };
    for (const auto& c : cases) {
        MicrophoneAudioSink sink(std::nullopt, kRate, 2);
        appendInBlocks(sink, numbered(0, c.frames, 2), 700);
        const auto snapshot = sink.timedSnapshot();
        EXPECT_EQ(snapshot.end, static_cast<double>(c.frames) / kRate) << c.frames;
        EXPECT_EQ(snapshot.path.parent_path(), temporaryFolder());
        EXPECT_EQ(snapshot.path.filename().string().rfind("preview-", 0), 0u);
        EXPECT_EQ(testing_support::fileMode(snapshot.path), 0600u);
        const auto read = audio::readAll(snapshot.path);
        EXPECT_EQ(read.sampleRate, kRate);
        EXPECT_EQ(read.samples, numbered(c.expectedFirst, c.expectedCount, 2)) << c.frames;
    }
}

TEST_F(MicrophoneAudioSinkTest, ASnapshotBeforeAnyAudioIsNotReady) {
    MicrophoneAudioSink sink(std::nullopt, 48000, 1);
    sink.append({48000, 1, {}});
    EXPECT_THROW(sink.timedSnapshot(), AudioSnapshotError);
}

TEST_F(MicrophoneAudioSinkTest, TheLevelFollowsTheFirstChannelOfTheLatestBlock) {
    struct Case {
        const char* name;
        std::vector<float> block; // stereo frames
        float expected;
    };
    const Case cases[] = {
        {"silence on channel 0, loud channel 1", {0, 1, 0, -1}, 0.0f},
        {"rms 0.1 times three", {0.1f, 0, -0.1f, 0}, 0.3f},
        {"capped at one", {0.9f, 0, -0.9f, 0}, 1.0f},
        {"a block without frames", {}, 0.0f},
    };
    MicrophoneAudioSink sink(std::nullopt, 48000, 2);
    for (const auto& c : cases) {
        sink.append({48000, 2, c.block});
        EXPECT_NEAR(sink.measuredLevel(), c.expected, 1e-6) << c.name;
    }
    EXPECT_EQ(sink.totalFrames(), 6); // the empty block counts nothing
    EXPECT_EQ(sink.count(), 6);
}

TEST_F(MicrophoneAudioSinkTest, WritesEveryBlockToAFloatWaveFileAtTheCaptureFormat) {
    const auto url = home() / "recording.wav";
    MicrophoneAudioSink sink(url, 44100, 2);
    const auto samples = numbered(0, 5000, 2);
    appendInBlocks(sink, samples);
    EXPECT_EQ(sink.closeFile(), nullptr);
    const auto info = audio::probe(url);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.codec, "pcm_f32le");
    EXPECT_EQ(audio::readAll(url).samples, samples);
}

TEST_F(MicrophoneAudioSinkTest, TheLiveHandlerSeesEveryBlockFromTheOneAfterItWasSet) {
    MicrophoneAudioSink sink(std::nullopt, 16000, 1);
    std::vector<std::size_t> seen;
    const std::vector<float> block(100, 0.2f);
    sink.append({16000, 1, block});
    sink.setLiveBufferHandler([&](const PcmBufferView& buffer) { seen.push_back(buffer.samples.size()); });
    sink.append({16000, 1, std::span(block).first(40)});
    sink.setLiveBufferHandler({});
    sink.append({16000, 1, block});
    EXPECT_EQ(seen, std::vector<std::size_t>{40});
}

TEST_F(MicrophoneAudioSinkTest, AWriteErrorStopsEverythingAndIsReportedBySnapshotAndClose) {
    const auto url = home() / "recording.wav";
    MicrophoneAudioSink sink(url, 48000, 1);
    int handled = 0;
    sink.setLiveBufferHandler([&](const PcmBufferView&) { ++handled; });
    {
        testing_support::FileSizeLimit limit(300 * 1024);
        const auto loud = testing_support::tone(48000, 1, 5.0);
        appendInBlocks(sink, loud); // the writer flushes 256 KiB at a time: the second flush fails
    }
    const auto framesAtFailure = sink.totalFrames();
    EXPECT_GT(framesAtFailure, 0);
    EXPECT_LT(framesAtFailure, 5 * 48000);
    const int handledAtFailure = handled;
    const std::vector<float> more(2048, 0.9f);
    sink.append({48000, 1, more});
    EXPECT_EQ(sink.totalFrames(), framesAtFailure);
    EXPECT_EQ(handled, handledAtFailure);
    EXPECT_THROW(sink.timedSnapshot(), audio::AudioFileError);
    EXPECT_NE(sink.closeFile(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(url)); // the partial file stays
}

} // namespace
} // namespace vellorquin
