#include "app/capture/capture_test_support.h"
#include "app/capture/capture_write_failure.h"
#include "app/capture/microphone_recorder.h"
#include "app/library/provider_error.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/pulse_audio.h"
#include "testing/eventually.h"
#include "testing/file_size_limit.h"
#include "testing/platform/fake_audio_capture.h"
#include "testing/pulse_server.h"
#include "testing/sound_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <new>

namespace vellorquin {
namespace {

using capture_testing::CaptureFolderFixture;
using capture_testing::failureOf;
using capture_testing::filesIn;
using capture_testing::messageOf;
using capture_testing::runTask;
using testing_support::PulseServer;
using testing_support::tone;
namespace audio = platform::audio;

// Against a private PulseAudio server whose test microphone records exactly what the test writes to it.
class MicrophoneRecording : public ::testing::Test, protected CaptureFolderFixture {
protected:
    void start(const std::string& device = {}) {
        runTask(queue, [&] { return recorder.start(device); });
    }

    // Feeds the test microphone and waits until the recorder has all of it.
    void speak(double seconds, float amplitude = 0.5f) {
        const auto before = recorder.sink()->totalFrames();
        const auto samples = tone(PulseServer::kMicrophoneRate, 1, seconds, amplitude);
        server.feedMicrophone(samples);
        const auto target = before + static_cast<std::int64_t>(samples.size());
        ASSERT_TRUE(queue.runUntil([&] { return recorder.sink()->totalFrames() >= target; }));
    }

    PulseServer server;
    platform::ManualMainQueue queue;
    MicrophoneRecorder recorder{queue, platform::pulseAudioCapture()};
};

TEST_F(MicrophoneRecording, RecordsAWaveFileAtTheInputsOwnRateWithALevel) {
    start();
    EXPECT_TRUE(recorder.isRecording());
    speak(1.0);
    queue.advance(std::chrono::milliseconds(60));
    EXPECT_GT(recorder.level(), 0.1f); // rms of a 0.5 sine is 0.35, times three; the last block may be short
    const auto url = recorder.stop(false);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.level(), 0.0f);
    EXPECT_EQ(url.parent_path(), temporaryFolder());
    EXPECT_EQ(url.extension(), ".wav");
    EXPECT_EQ(testing_support::fileMode(url), 0600u);
    EXPECT_EQ(testing_support::fileMode(temporaryFolder()), 0700u);
    const auto info = audio::probe(url);
    EXPECT_EQ(info.sampleRate, PulseServer::kMicrophoneRate);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.codec, "pcm_f32le");
    EXPECT_EQ(audio::readAll(url).samples, tone(PulseServer::kMicrophoneRate, 1, 1.0));
    EXPECT_FALSE(recorder.finalLiveWhisperSnapshot().has_value());
}

// Under a file-size limit far below the 64 MiB of the sound client's shared memory, which it then does
// without, the recorder still records; when the recording reaches the limit the recorder says so at once.
TEST_F(MicrophoneRecording, RecordsUnderAFileSizeLimitAndSaysAtOnceWhenTheLimitIsReached) {
    testing_support::FileSizeLimit limit(256 * 1024);
    int refusals = 0;
    recorder.setWriteFailureHandler([&] { ++refusals; });
    start();
    speak(0.5);
    EXPECT_EQ(refusals, 0);
    server.feedMicrophone(tone(PulseServer::kMicrophoneRate, 1, 2.0)); // 352,800 bytes more
    // Waited for in real time: the sound server's thread delivers the blocks.
    ASSERT_TRUE(testing_support::eventually([&] {
        queue.runUntilIdle();
        return refusals > 0;
    }));
    std::string reason;
    try {
        recorder.stop(false);
    } catch (const CaptureWriteFailure& failure) {
        reason = failure.reason();
    }
    EXPECT_EQ(reason, "File too large");
}

TEST_F(MicrophoneRecording, SnapshotsHoldAtMostTwentyFourSecondsWithTheRightEnd) {
    start();
    speak(10.0);
    auto early = recorder.liveWhisperSnapshot();
    EXPECT_DOUBLE_EQ(early.end, 10.0);
    EXPECT_EQ(audio::probe(early.path).frameCount, 10 * PulseServer::kMicrophoneRate);
    speak(20.0, 0.25f);
    auto late = recorder.liveWhisperSnapshot();
    EXPECT_DOUBLE_EQ(late.end, 30.0);
    const auto held = audio::readAll(late.path);
    ASSERT_EQ(held.samples.size(), 24u * PulseServer::kMicrophoneRate);
    // The last 24 seconds: the final 4 s of the first tone, then the whole second one.
    const auto second = tone(PulseServer::kMicrophoneRate, 1, 20.0, 0.25f);
    EXPECT_TRUE(
        std::equal(second.begin(), second.end(), held.samples.end() - static_cast<long>(second.size())));
    EXPECT_EQ(recorder.snapshot().parent_path(), temporaryFolder());

    const auto url = recorder.stop(true);
    ASSERT_TRUE(recorder.finalLiveWhisperSnapshot().has_value());
    EXPECT_DOUBLE_EQ(recorder.finalLiveWhisperSnapshot()->end, 30.0);
    EXPECT_EQ(audio::probe(url).frameCount, 30 * PulseServer::kMicrophoneRate);
}

TEST_F(MicrophoneRecording, StopWithATailButNoAudioStillReturnsTheFile) {
    start();
    EXPECT_THROW(recorder.liveWhisperSnapshot(), AudioSnapshotError);
    const auto url = recorder.stop(true);
    EXPECT_TRUE(std::filesystem::exists(url));
    EXPECT_FALSE(recorder.finalLiveWhisperSnapshot().has_value());
}

TEST_F(MicrophoneRecording, ANamedDeviceIsRecordedAndAnUnknownOneFailsWithoutAFile) {
    EXPECT_EQ(messageOf([&] { start("lumaret_test_no_such_microphone"); }),
              "The selected microphone is unavailable. Choose another input in Settings.");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(filesIn(temporaryFolder()).empty());
    // A monitor is not an input device either.
    EXPECT_EQ(messageOf([&] { start(std::string(PulseServer::kOutput) + ".monitor"); }),
              "The selected microphone is unavailable. Choose another input in Settings.");

    start(PulseServer::kMicrophone);
    speak(0.2);
    EXPECT_EQ(audio::probe(recorder.stop(false)).frameCount, PulseServer::kMicrophoneRate / 5);
}

TEST_F(MicrophoneRecording, StartWhileRecordingKeepsTheRunningCapture) {
    start();
    const auto* sink = recorder.sink();
    start(PulseServer::kLineIn);
    EXPECT_EQ(recorder.sink(), sink);
    EXPECT_EQ(filesIn(temporaryFolder()).size(), 1u);
}

TEST_F(MicrophoneRecording, CancelDeletesTheRecordingAndIsHarmlessWhenIdle) {
    recorder.cancel();
    start();
    speak(0.1);
    recorder.cancel();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(filesIn(temporaryFolder()).empty());
    EXPECT_EQ(messageOf([&] { recorder.stop(false); }), "No recording is active.");
    EXPECT_EQ(messageOf([&] { recorder.snapshot(); }), "No recording is active.");
    EXPECT_THROW(recorder.liveWhisperSnapshot(), AudioSnapshotError);
}

TEST_F(MicrophoneRecording, TheLiveHandlerCanBeSetDuringARecordingAndSurvivesIt) {
    std::atomic<std::size_t> frames = 0;
    start();
    speak(0.1);
    recorder.setLiveBufferHandler([&](const PcmBufferView& buffer) { frames += buffer.samples.size(); });
    speak(0.2);
    EXPECT_EQ(frames.load(), static_cast<std::size_t>(PulseServer::kMicrophoneRate / 5));
    recorder.stop(false);
    start();
    speak(0.1);
    EXPECT_EQ(frames.load(), static_cast<std::size_t>(PulseServer::kMicrophoneRate * 3 / 10));
}

TEST(MicrophoneRecorder, AStreamThatDoesNotStartLeavesNothingBehind) {
    CaptureFolderFixture folder;
    platform::ManualMainQueue queue;
    auto capture = std::make_shared<platform::FakeAudioCapture>();
    capture->failNextStart(platform::AudioCaptureError(platform::AudioCaptureError::Kind::streamFailed, 3,
                                                       "The sound server refused the recording."));
    MicrophoneRecorder recorder(queue, capture);
    EXPECT_EQ(failureOf(queue, [&] { return recorder.start(""); }),
              "The sound server refused the recording.");
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(filesIn(folder.temporaryFolder()).empty());
}

TEST(MicrophoneRecorder, ADeviceThatCannotBeSelectedNamesTheServersError) {
    CaptureFolderFixture folder;
    platform::ManualMainQueue queue;
    auto capture = std::make_shared<platform::FakeAudioCapture>();
    capture->sources = {{"usb_microphone", "USB microphone", 4}};
    capture->failNextRecord(
        platform::AudioCaptureError(platform::AudioCaptureError::Kind::streamFailed, 9, "Access denied"));
    MicrophoneRecorder recorder(queue, capture);
    EXPECT_EQ(failureOf(queue, [&] { return recorder.start("usb_microphone"); }),
              "Could not select the microphone (PulseAudio 9).");
    EXPECT_EQ(capture->recordedSources, std::vector<std::string>{"usb_microphone"});
}

// The disk refuses the recording part-way (a file-size limit, as a full disk): the recorder says so at once,
// once, and its stop hands over what reached the disk, whole frames of it, for the caller to keep.
TEST(MicrophoneRecorder, AWriteTheDiskRefusesIsSaidAtOnceAndStopHandsOverWhatWasWritten) {
    CaptureFolderFixture folder;
    platform::ManualMainQueue queue;
    auto capture = std::make_shared<platform::FakeAudioCapture>();
    MicrophoneRecorder recorder(queue, capture);
    int refusals = 0;
    recorder.setWriteFailureHandler([&] { ++refusals; });
    runTask(queue, [&] { return recorder.start(""); });
    constexpr std::size_t kLimit = 300 * 1024;
    const auto speech = tone(48000, 1, 5.0);
    {
        testing_support::FileSizeLimit limit(kLimit);
        for (std::size_t at = 0; at < speech.size(); at += 2048)
            capture->deliverInput(
                std::span(speech).subspan(at, std::min<std::size_t>(2048, speech.size() - at)));
    }
    EXPECT_EQ(refusals, 0) << "said on the main thread";
    queue.runUntilIdle();
    EXPECT_EQ(refusals, 1);
    EXPECT_TRUE(recorder.isRecording()) << "until its owner stops it";
    EXPECT_THROW(recorder.snapshot(), audio::AudioFileError);

    std::optional<CaptureWriteFailure> refused;
    try {
        recorder.stop(true);
    } catch (const CaptureWriteFailure& failure) {
        refused = failure;
    }
    ASSERT_TRUE(refused);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.finalLiveWhisperSnapshot().has_value());
    EXPECT_EQ(refused->reason(), "File too large");
    EXPECT_TRUE(std::string(refused->what()).ends_with(": File too large.")) << refused->what();
    ASSERT_EQ(refused->tracks().size(), 1u);
    const InterruptedCapture& track = refused->tracks()[0];
    EXPECT_EQ(track.kind, CaptureKind::dictation);
    EXPECT_EQ(filesIn(folder.temporaryFolder()), std::vector<std::filesystem::path>{track.file});

    EXPECT_TRUE(completeInterruptedCapture(track).holdsAudio);
    // The speech from its start, as far as it reached the disk: at least every whole frame up to the limit,
    // after the 58 bytes of a float WAV's header (closing the file wrote what was still buffered).
    const std::vector<float> written = audio::readAll(track.file).samples;
    EXPECT_GE(written.size(), (kLimit - 58) / sizeof(float));
    ASSERT_LT(written.size(), speech.size());
    EXPECT_EQ(written, std::vector<float>(speech.begin(),
                                          speech.begin() + static_cast<std::ptrdiff_t>(written.size())));
    EXPECT_EQ(refusals, 1);
}

TEST(MicrophoneRecorder, ACancelledStartRecordsNothing) {
    CaptureFolderFixture folder;
    platform::ManualMainQueue queue;
    auto capture = std::make_shared<platform::FakeAudioCapture>();
    MicrophoneRecorder recorder(queue, capture);
    auto handle = platform::spawn(queue, [&] { return recorder.start(""); });
    handle.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return handle.isDone(); }));
    EXPECT_THROW(handle.result(), platform::CancellationError);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(capture->inputRunning());
}

// The program ends while a start opens the microphone: the recorder goes first, then the queue that holds the
// start, which ends without touching the recorder.
TEST(MicrophoneRecorder, AStartThatOutlivesItsRecorderLeavesItAlone) {
    CaptureFolderFixture folder;
    auto capture = std::make_shared<platform::FakeAudioCapture>();
    EXPECT_TRUE(capture_testing::startEndedAfterItsRecorderLeavesItAlone<MicrophoneRecorder>(
        [&capture](platform::MainQueue& queue, void* memory) {
            return new (memory) MicrophoneRecorder(queue, capture);
        },
        [](MicrophoneRecorder& recorder) { return recorder.start(""); }));
}

} // namespace
} // namespace vellorquin
