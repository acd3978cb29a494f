#include "app/capture/interrupted_capture.h"
#include "app/capture/meeting_recorder.h"
#include "app/capture/microphone_recorder.h"
#include "app/core/app_store_fixture.h"
#include "app/dictation/processing_task.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/paths.h"
#include "testing/file_size_limit.h"
#include "testing/platform/fake_audio_capture.h"
#include "testing/sound_test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

// A store whose recorders are the real ones, over a capture whose blocks the test delivers: the files are
// written as in the program, into the run's temporary folder.
class CaptureRefusedByTheDisk : public AppStoreFixture {
protected:
    AppStore& startWithRealRecorders() {
        LibraryState library;
        library.settings.meetingSource = MeetingAudioSource::mixed;
        storeLibrary(library);
        doubles->secrets = secrets;
        auto services = AppStoreFixture::services();
        services.recorder = std::make_unique<MicrophoneRecorder>(queue, capture);
        services.meetingRecorder = std::make_unique<MeetingRecorder>(queue, capture);
        store = std::make_unique<AppStore>(queue, std::move(services), options());
        queue.runUntilIdle();
        return *store;
    }
    void speak(double seconds) {
        ASSERT_TRUE(capture->deliverInput(testing_support::tone(48000, 1, seconds)));
    }
    void play(double seconds) {
        ASSERT_TRUE(capture->deliverOutput(testing_support::tone(48000, 2, seconds)));
    }

    // The captures the next start would find in this run's folder and call interrupted.
    static std::vector<InterruptedCapture> leftForTheNextStart() {
        std::vector<std::filesystem::path> entries;
        for (const auto& entry : std::filesystem::directory_iterator(platform::paths::temporaryFolder()))
            entries.push_back(entry.path());
        return interruptedCaptures(entries);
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

} // namespace
} // namespace vellorquin
