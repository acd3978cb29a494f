#include "app/capture/capture_test_support.h"
#include "app/capture/system_audio_recorder_service.h"
#include "app/library/provider_error.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/pulse_audio.h"
#include "platform/pulse_audio_player.h"
#include "testing/platform/fake_audio_capture.h"
#include "testing/pulse_server.h"
#include "testing/sound_test_support.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <new>

namespace vellorquin {
namespace {

using capture_testing::CaptureFolderFixture;
using capture_testing::failureOf;
using capture_testing::filesIn;
using capture_testing::runTask;
using testing_support::PulseServer;
using testing_support::tone;
using testing_support::writeTone;
namespace audio = platform::audio;

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

class SystemAudioRecording : public ::testing::Test, protected CaptureFolderFixture {
protected:
    PulseServer server;
    platform::ManualMainQueue queue;
    SystemAudioRecorderService recorder{queue, platform::pulseAudioCapture()};
};

TEST_F(SystemAudioRecording, RecordsWhatIsPlayedIntoAnAacM4aWithAMonoPreview) {
    std::mutex mutex;
    std::vector<std::pair<int, int>> liveFormats;
    recorder.setLiveBufferHandler([&](const PcmBufferView& buffer) {
        std::lock_guard lock(mutex);
        liveFormats.emplace_back(buffer.sampleRate, buffer.channels);
    });
    runTask(queue, [&] { return recorder.start(); });
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_EQ(server.play(writeTone(home() / "call.wav", 1.0)), 0);

    const auto preview = recorder.sink()->snapshot();
    EXPECT_EQ(preview.filename().string().rfind("preview-", 0), 0u);
    const auto previewAudio = audio::readAll(preview);
    EXPECT_EQ(previewAudio.sampleRate, 48000);
    EXPECT_EQ(previewAudio.channels, 1);
    EXPECT_GT(peakOf(previewAudio.samples), 0.3f);

    const auto url = runTask(queue, [&] { return recorder.stop(); });
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(url.parent_path(), temporaryFolder());
    EXPECT_EQ(url.extension(), ".m4a");
    const auto info = audio::probe(url);
    EXPECT_EQ(info.codec, "aac");
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_GE(info.duration(), 1.0);
    EXPECT_GT(peakOf(audio::readAll(url).samples), 0.3f);

    std::lock_guard lock(mutex);
    ASSERT_FALSE(liveFormats.empty());
    EXPECT_TRUE(std::ranges::all_of(liveFormats, [](auto format) { return format == std::pair{48000, 1}; }));
}

TEST_F(SystemAudioRecording, TheApplicationsOwnSoundsAreNotRecorded) {
    runTask(queue, [&] { return recorder.start(); });
    auto player = platform::pulseAudioPlayerFactory()(writeTone(home() / "start-sound.wav", 0.5));
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(testing_support::eventually([&] { return !player->isPlaying(); }));
    const auto url = runTask(queue, [&] { return recorder.stop(); });
    EXPECT_EQ(peakOf(audio::readAll(url).samples), 0.0f);
}

class SystemAudioScripted : public ::testing::Test, protected CaptureFolderFixture {
protected:
    void start() {
        runTask(queue, [&] { return recorder.start(); });
    }
    void play(double seconds) {
        const auto samples = tone(48000, 2, seconds);
        ASSERT_TRUE(capture->deliverOutput(samples));
    }

    platform::ManualMainQueue queue;
    std::shared_ptr<platform::FakeAudioCapture> capture = std::make_shared<platform::FakeAudioCapture>();
    SystemAudioRecorderService recorder{queue, capture};
};

TEST_F(SystemAudioScripted, StoppingWithoutAudioFailsAndLeavesNoFile) {
    start();
    EXPECT_EQ(failureOf(queue, [&] { return recorder.stop(); }),
              "No system audio was captured. Play audio and check the sound output in system settings.");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(filesIn(temporaryFolder()).size(), 0u);
    EXPECT_EQ(failureOf(queue, [&] { return recorder.stop(); }), "No system audio recording is active.");
}

TEST_F(SystemAudioScripted, AFailureDuringTheRecordingIsReportedBySnapshotsAndStop) {
    start();
    EXPECT_THROW(recorder.sink()->snapshot(), AudioSnapshotError);
    play(0.5);
    std::filesystem::remove(recorder.sink()->snapshot());
    ASSERT_TRUE(capture->breakOutput("The sound server ended the recording (Connection terminated)."));
    std::string snapshotFailure;
    try {
        recorder.sink()->snapshot();
    } catch (const std::exception& error) {
        snapshotFailure = error.what();
    }
    EXPECT_EQ(snapshotFailure, "The sound server ended the recording (Connection terminated).");
    EXPECT_EQ(failureOf(queue, [&] { return recorder.stop(); }),
              "The sound server ended the recording (Connection terminated).");
    EXPECT_EQ(filesIn(temporaryFolder()).size(), 0u);
}

TEST_F(SystemAudioScripted, StartWhileRecordingMakesNoSecondRecordingAndCancelDeletesIt) {
    runTask(queue, [&] { return recorder.cancel(); }); // harmless when idle
    start();
    start();
    EXPECT_EQ(capture->outputRecordings, 1);
    EXPECT_EQ(filesIn(temporaryFolder()).size(), 1u);
    play(0.2);
    runTask(queue, [&] { return recorder.cancel(); });
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(capture->outputRunning());
    EXPECT_EQ(filesIn(temporaryFolder()).size(), 0u);
}

TEST_F(SystemAudioScripted, AStartThatFailsLeavesNoFile) {
    struct Case {
        platform::AudioCaptureError::Kind kind;
        std::string expected;
    };
    const Case cases[] = {
        {platform::AudioCaptureError::Kind::noOutput,
         "No sound output is available for system audio capture."},
        {platform::AudioCaptureError::Kind::serverUnavailable, "Could not reach the sound server (x)."},
    };
    for (const auto& c : cases) {
        capture->failNextRecord(
            platform::AudioCaptureError(c.kind, 1, "Could not reach the sound server (x)."));
        EXPECT_EQ(failureOf(queue, [&] { return recorder.start(); }), c.expected);
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(filesIn(temporaryFolder()).size(), 0u);
    }
}

// The program ends while a start opens the capture: the recorder goes first, then the queue that holds the
// start, which ends without touching the recorder.
TEST(SystemAudioRecorder, AStartThatOutlivesItsRecorderLeavesItAlone) {
    CaptureFolderFixture folder;
    auto capture = std::make_shared<platform::FakeAudioCapture>();
    EXPECT_TRUE(capture_testing::startEndedAfterItsRecorderLeavesItAlone<SystemAudioRecorderService>(
        [&capture](platform::MainQueue& queue, void* memory) {
            return new (memory) SystemAudioRecorderService(queue, capture);
        },
        [](SystemAudioRecorderService& recorder) { return recorder.start(); }));
}

} // namespace
} // namespace vellorquin
