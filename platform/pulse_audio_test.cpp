#include "platform/audio/wav_writer.h"
#include "platform/pulse_audio.h"
#include "testing/pulse_server.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>
#include <thread>

namespace platform {
namespace {

using testing_support::PulseServer;

// Waits for something the sound server does in real time; the limit only guards against a hang.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<float> tone(int rate, int channels, double seconds, float amplitude = 0.5f) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(amplitude *
                                   std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    return samples;
}

std::filesystem::path writeTone(const std::filesystem::path& file, double seconds) {
    audio::WavWriter writer(file, 48000, 2, audio::WavSampleFormat::int16);
    writer.write(tone(48000, 2, seconds));
    writer.close();
    return file;
}

// A recording that delivers from now on.
std::unique_ptr<AudioCaptureStream> started(std::unique_ptr<AudioCaptureStream> stream) {
    stream->start();
    return stream;
}

// Everything a recording delivered, gathered from the capture thread.
struct Collected {
    mutable std::mutex mutex;
    std::vector<float> samples;
    std::string failure;

    CaptureCallbacks callbacks() {
        return {.block =
                    [this](std::span<const float> block) {
                        std::lock_guard lock(mutex);
                        samples.insert(samples.end(), block.begin(), block.end());
                    },
                .failed =
                    [this](const std::string& message) {
                        std::lock_guard lock(mutex);
                        failure = message;
                    }};
    }
    std::size_t size() const {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    float peak() const {
        std::lock_guard lock(mutex);
        float peak = 0;
        for (float s : samples)
            peak = std::max(peak, std::abs(s));
        return peak;
    }
};

TEST(PulseAudioCapture, ListsInputDevicesWithoutMonitorsInServerOrder) {
    PulseServer server;
    const auto sources = pulseAudioCapture()->inputSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, PulseServer::kMicrophone);
    EXPECT_EQ(sources[0].description, "Test microphone");
    EXPECT_EQ(sources[1].name, PulseServer::kLineIn);
    EXPECT_EQ(sources[1].description, "another input");
}

TEST(PulseAudioCapture, RecordsAnInputExactlyInItsOwnFormat) {
    PulseServer server;
    Collected collected;
    auto stream = started(pulseAudioCapture()->recordInput(PulseServer::kMicrophone, collected.callbacks()));
    EXPECT_EQ(stream->format(), (CaptureFormat{44100, 1}));

    const auto fed = tone(44100, 1, 1.0);
    server.feedMicrophone(fed);
    ASSERT_TRUE(eventually([&] { return collected.size() >= fed.size(); }));
    stream->stop();

    std::lock_guard lock(collected.mutex);
    EXPECT_EQ(collected.samples, fed);
}

TEST(PulseAudioCapture, RecordsTheDefaultInputWhenNoneIsNamed) {
    PulseServer server;
    Collected collected;
    auto stream = started(pulseAudioCapture()->recordInput("", collected.callbacks()));
    EXPECT_EQ(stream->format(), (CaptureFormat{44100, 1}));
    server.feedMicrophone(tone(44100, 1, 0.2));
    EXPECT_TRUE(eventually([&] { return collected.size() >= 8820; }));
}

TEST(PulseAudioCapture, AnUnknownInputIsNoSuchSource) {
    PulseServer server;
    Collected collected;
    try {
        pulseAudioCapture()->recordInput("no_such_input", collected.callbacks());
        FAIL() << "recorded an input that does not exist";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::noSuchSource);
    }
}

TEST(PulseAudioCapture, WithoutAServerNothingCanBeListedOrRecorded) {
    testing_support::TempDir folder;
    testing_support::ScopedEnv nowhere("PULSE_SERVER", ("unix:" + (folder / "none").string()).c_str());
    auto capture = pulseAudioCapture();
    try {
        capture->inputSources();
        FAIL() << "listed the inputs of a server that does not exist";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.kind(), AudioCaptureError::Kind::serverUnavailable);
    }
    Collected collected;
    EXPECT_THROW(capture->recordOutput({48000, 2}, collected.callbacks()), AudioCaptureError);
}

TEST(PulseAudioCapture, RecordsWhatTheDefaultOutputPlays) {
    PulseServer server;
    testing_support::TempDir folder;
    Collected collected;
    auto stream = started(pulseAudioCapture()->recordOutput({48000, 2}, collected.callbacks()));
    EXPECT_EQ(stream->format(), (CaptureFormat{48000, 2}));
    ASSERT_EQ(server.play(writeTone(folder / "tone.wav", 0.5)), 0);
    EXPECT_TRUE(eventually([&] { return collected.peak() > 0.3f; }));
    stream->stop();
    EXPECT_EQ(collected.size() % 2, 0u);
}

TEST(PulseAudioCapture, ALostServerEndsTheRecordingWithAFailure) {
    Collected collected;
    std::unique_ptr<AudioCaptureStream> stream;
    {
        PulseServer server;
        stream = started(pulseAudioCapture()->recordInput(PulseServer::kLineIn, collected.callbacks()));
    }
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(collected.mutex);
        return !collected.failure.empty();
    }));
    stream->stop();
}

} // namespace
} // namespace platform
