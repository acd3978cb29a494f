#include "platform/audio/wav_writer.h"
#include "platform/pulse_audio.h"
#include "platform/pulse_audio_player.h"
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

class PulseAudioPlayback : public ::testing::Test {
protected:
    // Records the default output's monitor as an ordinary input, which mutes nothing.
    std::unique_ptr<AudioCaptureStream> listen(Collected& collected) {
        return started(pulseAudioCapture()->recordInput(std::string(PulseServer::kOutput) + ".monitor",
                                                        collected.callbacks()));
    }

    PulseServer server;
    testing_support::TempDir folder;
};

TEST_F(PulseAudioPlayback, PlaysAFileToTheEndOnTheDefaultOutput) {
    Collected heard;
    auto monitor = listen(heard);
    auto player = pulseAudioPlayerFactory()(writeTone(folder / "tone.wav", 0.3));
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(eventually([&] { return !player->isPlaying(); }));
    EXPECT_GT(heard.peak(), 0.3f);
}

TEST_F(PulseAudioPlayback, StopEndsPlayback) {
    auto player = pulseAudioPlayerFactory()(writeTone(folder / "long.wav", 5));
    ASSERT_TRUE(player->play());
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    ASSERT_TRUE(player->play()); // from the beginning again
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(PulseAudioPlayback, OwnSoundsNeverReachARecordedOutput) {
    Collected recorded;
    auto recording = started(pulseAudioCapture()->recordOutput({48000, 2}, recorded.callbacks()));
    auto player = pulseAudioPlayerFactory()(writeTone(folder / "cue.wav", 0.3));
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(eventually([&] { return !player->isPlaying(); }));
    EXPECT_EQ(recorded.peak(), 0.0f);

    // Other programs' sound is recorded all the same.
    ASSERT_EQ(server.play(folder / "cue.wav"), 0);
    EXPECT_TRUE(eventually([&] { return recorded.peak() > 0.3f; }));
}

TEST_F(PulseAudioPlayback, APlayerAlreadyPlayingIsSilencedForTheRecordingAndHeardAgainAfterIt) {
    auto player = pulseAudioPlayerFactory()(writeTone(folder / "long.wav", 20));
    ASSERT_TRUE(player->play());
    Collected heard;
    auto monitor = listen(heard);
    ASSERT_TRUE(eventually([&] { return heard.peak() > 0.3f; }));

    Collected recorded;
    auto recording = started(pulseAudioCapture()->recordOutput({48000, 2}, recorded.callbacks()));
    ASSERT_TRUE(eventually([&] { return recorded.size() >= 48000; }));
    EXPECT_EQ(recorded.peak(), 0.0f);
    recording->stop();

    Collected after;
    auto again = listen(after);
    EXPECT_TRUE(eventually([&] { return after.peak() > 0.3f; }));
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(PulseAudioPlayback, AFileThatIsNotAudioCannotBeOpened) {
    testing_support::writeFile(folder / "notes.wav", "not audio at all");
    EXPECT_THROW(pulseAudioPlayerFactory()(folder / "notes.wav"), Error);
}

TEST(PulseAudioPlayer, WithoutAServerPlayRefuses) {
    testing_support::TempDir folder;
    testing_support::ScopedEnv nowhere("PULSE_SERVER", ("unix:" + (folder / "none").string()).c_str());
    auto player = pulseAudioPlayerFactory()(writeTone(folder / "tone.wav", 0.1));
    EXPECT_FALSE(player->play());
    EXPECT_FALSE(player->isPlaying());
}

} // namespace
} // namespace platform
