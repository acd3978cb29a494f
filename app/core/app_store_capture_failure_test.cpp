#include "app/capture/interrupted_capture.h"
#include "app/capture/meeting_recorder.h"
#include "app/capture/microphone_recorder.h"
#include "app/core/app_store_fixture.h"
#include "app/dictation/processing_task.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/paths.h"
#include "platform/pulse_audio.h"
#include "testing/file_size_limit.h"
#include "testing/platform/fake_audio_capture.h"
#include "testing/pulse_server.h"
#include "testing/small_disk.h"
#include "testing/sound_test_support.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace vellorquin {
namespace {

// The captures the next start would find in this run's folder and call interrupted.
std::vector<InterruptedCapture> leftForTheNextStart() {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(platform::paths::temporaryFolder()))
        entries.push_back(entry.path());
    return interruptedCaptures(entries);
}

// A store whose recorders are the real ones over `capture`, writing their files as in the program, into the
// run's temporary folder; meetings record both the microphone and the system audio.
class RealRecordersFixture : public AppStoreFixture {
protected:
    AppStore& startWithRealRecorders(const std::shared_ptr<platform::AudioCapture>& capture,
                                     MeetingRecorder** meeting = nullptr) {
        LibraryState library;
        library.settings.meetingSource = MeetingAudioSource::mixed;
        storeLibrary(library);
        doubles->secrets = secrets;
        auto services = AppStoreFixture::services();
        services.recorder = std::make_unique<MicrophoneRecorder>(queue, capture);
        auto meetingRecorder = std::make_unique<MeetingRecorder>(queue, capture);
        if (meeting)
            *meeting = meetingRecorder.get();
        services.meetingRecorder = std::move(meetingRecorder);
        store = std::make_unique<AppStore>(queue, std::move(services), options());
        queue.runUntilIdle();
        return *store;
    }
};

// The real recorders over a capture whose blocks the test delivers.
class CaptureRefusedByTheDisk : public RealRecordersFixture {
protected:
    AppStore& startWithRealRecorders() { return RealRecordersFixture::startWithRealRecorders(capture); }
    void speak(double seconds) {
        ASSERT_TRUE(capture->deliverInput(testing_support::tone(48000, 1, seconds)));
    }
    void play(double seconds) {
        ASSERT_TRUE(capture->deliverOutput(testing_support::tone(48000, 2, seconds)));
    }

    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (dir / "cache").c_str()};
    std::shared_ptr<platform::FakeAudioCapture> capture = std::make_shared<platform::FakeAudioCapture>();
};

// The disk refuses the capture's audio part-way (a file-size limit, as a full disk), with no Stop pressed:
// the capture stops at once, says why on the overlay and in the status, keeps every track in the history
// awaiting transcription, and leaves nothing for the next start to call interrupted.
TEST_F(CaptureRefusedByTheDisk, TheCaptureStopsAtOnceSaysWhyAndKeepsWhatItWroteInTheHistory) {
    struct Case {
        const char* name;
        bool meeting;
        std::vector<std::string> titles; // of the entries kept, newest first
        std::string failure;             // how the message on the Errors page begins
    };
    const std::string awaiting(ProcessingTask::kAwaitingTranscription);
    const Case cases[] = {
        {"a dictation", false, {"Recording" + awaiting}, "Could not write the audio file "},
        {"a meeting",
         true,
         {"Meeting recording" + awaiting, "Meeting system track" + awaiting},
         "System audio: Could not write the audio file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWithRealRecorders();
        s.toggleRecording(c.meeting);
        queue.runUntilIdle();
        ASSERT_TRUE(s.isRecording());
        speak(1.0);
        {
            testing_support::FileSizeLimit limit(c.meeting ? 48 * 1024 : 100 * 1024);
            if (c.meeting)
                play(6.0);
            else
                speak(3.0);
        }
        queue.runUntilIdle();

        EXPECT_FALSE(s.isRecording());
        EXPECT_FALSE(s.busy());
        EXPECT_EQ(s.status(), "Needs attention");
        ASSERT_FALSE(doubles->overlay->shown.empty());
        EXPECT_EQ(doubles->overlay->shown.back().text,
                  "Recording stopped: File too large. The audio recorded until then is kept in History.");
        EXPECT_TRUE(doubles->overlay->shown.back().message);
        const LibraryState saved = savedLibrary();
        ASSERT_EQ(saved.history.size(), c.titles.size());
        ASSERT_TRUE(s.error().has_value());
        EXPECT_TRUE(s.error()->starts_with(c.failure)) << *s.error();
        for (std::size_t i = 0; i < c.titles.size(); ++i) {
            const Transcript& entry = saved.history[i];
            EXPECT_EQ(entry.title, c.titles[i]);
            EXPECT_EQ(entry.isMeeting, c.meeting);
            EXPECT_TRUE(entry.raw.empty());
            ASSERT_TRUE(entry.audioPath.has_value());
            EXPECT_EQ(std::filesystem::path(*entry.audioPath).parent_path(), root() / "Recordings");
            EXPECT_GE(platform::audio::probe(*entry.audioPath).duration(), 1.0) << *entry.audioPath;
            EXPECT_NE(s.error()->find(std::string(ProcessingTask::kRecordingSavedSuffix) + *entry.audioPath),
                      std::string::npos)
                << *s.error();
        }
        EXPECT_TRUE(leftForTheNextStart().empty());
        EXPECT_TRUE(doubles->processing.jobs().empty()) << "kept awaiting transcription, not transcribed";
        store.reset();
        std::filesystem::remove_all(root());
        doubles = makeDoubles();
    }
}

// A store whose temporary folder is on a small disk, with the real recorders.
class CaptureOnASmallDisk : public RealRecordersFixture {
protected:
    ~CaptureOnASmallDisk() override { store.reset(); } // before the disk goes

    testing_support::SmallDisk disk{4 * 1024 * 1024};
    testing_support::ScopedEnv cache{"XDG_CACHE_HOME", (disk / "cache").c_str()};
};

// A start the full disk refuses. The overlay, which shows only the start of a message, says why first; the
// Errors page names the file.
TEST_F(CaptureOnASmallDisk, AStartTheFullDiskRefusesSaysWhyFirst) {
    const auto capture = std::make_shared<platform::FakeAudioCapture>();
    for (const bool meeting : {false, true}) {
        SCOPED_TRACE(meeting ? "a meeting" : "a dictation");
        AppStore& s = startWithRealRecorders(capture);
        disk.fill();
        s.toggleRecording(meeting);
        queue.runUntilIdle();
        EXPECT_FALSE(s.isRecording());
        EXPECT_EQ(s.status(), "Needs attention");
        ASSERT_FALSE(doubles->overlay->shown.empty());
        EXPECT_EQ(doubles->overlay->shown.back().text,
                  "No space left on device. Could not write the audio file.");
        ASSERT_TRUE(s.error().has_value());
        EXPECT_TRUE(s.error()->starts_with("Could not write the audio file \"" +
                                           platform::paths::temporaryFolder().string()))
            << *s.error();
        EXPECT_TRUE(s.error()->ends_with("\": No space left on device.")) << *s.error();
        disk.free();
        store.reset();
        std::filesystem::remove_all(root());
        doubles = makeDoubles();
    }
}

// A meeting over the sound server. The microphone's writer, which writes the most, meets the full disk first;
// the stop that follows at once cannot finish the system audio, whose last second is still to be written.
// Both tracks reach the history awaiting transcription, each as far as it reached the disk.
TEST_F(CaptureOnASmallDisk, AMeetingKeepsTheSystemTrackThatTheStopCouldNotFinish) {
    testing_support::PulseServer server;
    MeetingRecorder* recorder = nullptr;
    AppStore& s = startWithRealRecorders(platform::pulseAudioCapture(), &recorder);
    MeetingRecorder& meeting = *recorder;

    s.toggleRecording(true);
    ASSERT_TRUE(queue.runUntil([&] { return s.isRecording(); }));
    const testing_support::TempDir scratch;
    testing_support::writeTone(scratch / "call.wav", 60.0);
    const auto playing = server.startPlaying(scratch / "call.wav");
    // Seconds of the microphone's, which reaches the disk a quarter of a megabyte at a time.
    const int microphoneRate = testing_support::PulseServer::kMicrophoneRate;
    server.feedMicrophone(testing_support::tone(microphoneRate, 1, 3.0));
    ASSERT_TRUE(
        queue.runUntil([&] { return meeting.microphone().sink()->totalFrames() >= 3 * microphoneRate; }));

    // The system audio reaches the disk a second at a time. It pauses (its output suspended) with most of a
    // second not yet written: more than the free end of its file's last page takes.
    const auto written = [&] { return meeting.system().sink()->totalFrames(); };
    const auto unwritten = [&] { return written() % 48000; };
    const auto suspend = [&](bool suspended) {
        return server.run(
            {"/usr/bin/pactl", "suspend-sink", testing_support::PulseServer::kOutput, suspended ? "1" : "0"});
    };
    bool paused = false;
    for (int attempt = 0; attempt < 10 && !paused; ++attempt) {
        ASSERT_TRUE(testing_support::eventually(
            [&] { return written() >= 2 * 48000 && unwritten() >= 24000 && unwritten() < 33600; }));
        ASSERT_EQ(suspend(true), 0);
        std::int64_t seen = -1;
        for (int still = 0; still < 3;) { // until what was under way has arrived
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            still = written() == seen ? still + 1 : 0;
            seen = written();
        }
        paused = unwritten() >= 19200 && unwritten() < 45600;
        if (!paused) {
            ASSERT_EQ(suspend(false), 0);
        }
    }
    ASSERT_TRUE(paused) << "the system audio did not pause with most of a second unwritten";
    const double systemSeconds = static_cast<double>(written()) / 48000;

    disk.fill();
    server.feedMicrophone(testing_support::tone(microphoneRate, 1, 2.0));
    ASSERT_TRUE(queue.runUntil([&] { return !s.isRecording(); }));
    ASSERT_FALSE(meeting.system().sink()->writeFailure())
        << "the microphone's writer met the full disk first";
    ASSERT_TRUE(queue.runUntil([&] { return !s.busy(); }));

    EXPECT_EQ(s.status(), "Needs attention");
    ASSERT_FALSE(doubles->overlay->shown.empty());
    EXPECT_EQ(
        doubles->overlay->shown.back().text,
        "Recording stopped: No space left on device. The audio recorded until then is kept in History.");
    const LibraryState saved = savedLibrary();
    const std::string awaiting(ProcessingTask::kAwaitingTranscription);
    ASSERT_EQ(saved.history.size(), 2u) << s.error().value_or("");
    EXPECT_EQ(saved.history[0].title, "Meeting system track" + awaiting);
    EXPECT_EQ(saved.history[1].title, "Meeting recording" + awaiting);
    for (const Transcript& entry : saved.history) {
        EXPECT_TRUE(entry.isMeeting);
        ASSERT_TRUE(entry.audioPath.has_value());
        EXPECT_GE(platform::audio::probe(*entry.audioPath).duration(), 1.0) << *entry.audioPath;
    }
    const double system = platform::audio::probe(*saved.history[0].audioPath).duration();
    EXPECT_LE(system, systemSeconds + 0.1) << "the system audio up to its last whole second";
    EXPECT_EQ(platform::audio::probe(*saved.history[0].audioPath).codec, "aac");
    EXPECT_TRUE(leftForTheNextStart().empty());
    store.reset(); // before the sound server goes
}

} // namespace
} // namespace vellorquin
