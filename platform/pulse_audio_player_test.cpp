#include "platform/pulse_audio.h"
#include "platform/pulse_audio_player.h"
#include "testing/pulse_server.h"
#include "testing/sound_test_support.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using testing_support::Collected;
using testing_support::eventually;
using testing_support::PulseServer;
using testing_support::started;
using testing_support::writeTone;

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
