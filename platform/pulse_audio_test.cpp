#include "platform/pulse_audio.h"
#include "testing/pulse_server.h"
#include "testing/sound_test_support.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <mutex>

namespace platform {
namespace {

using testing_support::Collected;
using testing_support::eventually;
using testing_support::PulseServer;
using testing_support::started;
using testing_support::tone;
using testing_support::writeTone;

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
