#include "app/core/app_store.h"
#include "app/core/app_store_capture_fixture.h"
#include "platform/json.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::fileMode;
using testing_support::readFile;

constexpr std::string_view kFastSuffix =
    " Any finalized recording is saved in History for Retry with the selected speech model.";

class AppStoreStop : public AppStoreCaptureFixture {
protected:
    AppStore& startFast(const std::function<void(AppSettings&)>& more = {},
                        const std::filesystem::path& source = {}) {
        return startWith(
            [&](AppSettings& settings) {
                settings.fastOnDeviceDictation = true;
                settings.fastDictationEngine = "apple";
                if (more)
                    more(settings);
            },
            source);
    }

    // The only file in the default recordings folder.
    std::filesystem::path storedRecording() {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(recordingsFolder()))
            for (const auto& entry : std::filesystem::directory_iterator(recordingsFolder()))
                files.push_back(entry.path());
        return files.size() == 1 ? files[0] : std::filesystem::path();
    }
};

TEST_F(AppStoreStop, FastDictationSavesThePlaceholderBeforeAskingForTheFinalText) {
    AppStore& s = startFast();
    streaming().finalTranscript = "Send the quarterly report to Dana tomorrow.";
    streaming().finishDelay = 2s;
    record(s);
    queue.advance(3s);
    s.stopRecording();
    EXPECT_EQ(s.status(), "Finishing recording…");
    EXPECT_TRUE(streaming().running) << "the live engine keeps going to deliver the final text";
    settle();

    // The engine is now being asked; the recording is already safe.
    EXPECT_EQ(s.status(), "Finalizing on-device dictation…");
    const auto stored = storedRecording();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.extension(), ".wav");
    EXPECT_EQ(fileMode(stored), 0600u);
    EXPECT_EQ(readFile(stored), readFile(speech()));
    EXPECT_FALSE(std::filesystem::exists(captureFolder() / "dictation.wav"));
    const LibraryState saved = savedLibrary();
    ASSERT_EQ(saved.history.size(), 1u);
    const Transcript& placeholder = saved.history[0];
    EXPECT_EQ(placeholder.title, "Recording — awaiting transcription");
    EXPECT_EQ(placeholder.raw, "");
    EXPECT_EQ(placeholder.text, "");
    EXPECT_EQ(placeholder.audioPath, stored.string());
    EXPECT_EQ(placeholder.mode, s.selectedMode().name);
    EXPECT_NEAR(placeholder.duration, 3.0, 1e-9);
    EXPECT_FALSE(placeholder.isMeeting);
    EXPECT_FALSE(placeholder.segments.has_value());
    EXPECT_TRUE(jobs().empty());

    queue.advance(2s);
    EXPECT_EQ(streaming().finishTimeouts, std::vector<double>{5.0});
    ASSERT_EQ(jobs().size(), 1u);
    const ProcessingJob& job = jobs()[0];
    EXPECT_EQ(job.audioPath, stored);
    EXPECT_EQ(job.stableRaw, "Send the quarterly report to Dana tomorrow.");
    EXPECT_EQ(job.replacing, placeholder.id);
    EXPECT_TRUE(job.owned);
    EXPECT_FALSE(job.isMeeting);
    EXPECT_NEAR(job.duration, 3.0, 1e-9);
    EXPECT_FALSE(job.settings.speechProvider == "local" && job.mode.speechConnectionID)
        << "no forced local route";
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.isFinishingCapture());
    EXPECT_FALSE(s.fastDictationActive()) << "the processing task's end clears it";
}

TEST_F(AppStoreStop, ARefusedHandOverLeavesNoFastDictationBehind) {
    AppStore& s = startFast();
    streaming().finalTranscript = "Send the report.";
    streaming().finishDelay = 2s;
    record(s);
    s.stopRecording();
    settle();
    ASSERT_EQ(s.status(), "Finalizing on-device dictation…");
    AppStoreTestPeer::setLibraryWritable(s, false); // the library was locked meanwhile
    queue.advance(2s);
    EXPECT_EQ(
        s.error(),
        "Unlock or restore your saved library before processing recordings. Existing data is preserved.");
    EXPECT_TRUE(jobs().empty());
    EXPECT_FALSE(s.fastDictationActive());
    EXPECT_EQ(savedLibrary().history.size(), 1u) << "the placeholder stays for a retry";
    EXPECT_FALSE(s.busy());
}

TEST_F(AppStoreStop, IncompleteLiveTextFallsBackToTheStoredFileOnlyOnTheLocalRoute) {
    const std::string timeout = "On-device dictation timed out waiting for final words. The recording is "
                                "preserved for retry; no partial "
                                "text was inserted.";
    struct Case {
        const char* name;
        std::string speechProvider;
        bool modeHasConnection;
        bool transcribesFile;
    } cases[] = {
        {"local route", "local", false, true},
        {"cloud route", "cloud", false, false},
        {"local setting but the mode names a connection", "local", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startFast([&](AppSettings& settings) { settings.speechProvider = c.speechProvider; });
        streaming().finishFailure = timeout;
        DictationMode mode = s.selectedMode();
        if (c.modeHasConnection)
            mode.speechConnectionID = platform::Uuid::random();
        s.toggleRecording(false, mode);
        settle();
        s.stopRecording();
        settle();
        const auto stored = storedRecording();
        ASSERT_FALSE(stored.empty());
        ASSERT_EQ(s.library().history.size(), 1u);
        if (c.transcribesFile) {
            EXPECT_EQ(s.status(), "Finishing with local Whisper — live recognition was incomplete…");
            ASSERT_EQ(jobs().size(), 1u);
            EXPECT_EQ(jobs()[0].audioPath, stored);
            EXPECT_FALSE(jobs()[0].stableRaw.has_value());
            EXPECT_EQ(jobs()[0].replacing, s.library().history[0].id);
            EXPECT_FALSE(s.error().has_value());
            ASSERT_FALSE(doubles->overlay->shown.empty());
            EXPECT_EQ(doubles->overlay->shown.back().text,
                      "Finishing with local Whisper — live recognition was incomplete…");
        } else {
            EXPECT_TRUE(jobs().empty());
            EXPECT_EQ(s.error(), timeout + std::string(kFastSuffix));
            EXPECT_EQ(s.status(), "Needs attention");
            EXPECT_EQ(s.library().history[0].title, "Recording — awaiting transcription")
                << "the placeholder stays for a retry";
            EXPECT_TRUE(std::filesystem::exists(stored));
            EXPECT_FALSE(s.fastDictationActive());
        }
        EXPECT_FALSE(s.isStarting());
    }
}

TEST_F(AppStoreStop, ARecordingWithoutSpeechLeavesNoTrace) {
    struct Case {
        const char* name;
        bool digitalSilence;
        bool engineHearsNothing;
        bool engineAsked;
    } cases[] = {
        {"digital silence, without asking the engine", true, false, false},
        {"the engine heard no speech", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startFast({}, c.digitalSilence ? silence() : speech());
        streaming().finishHearsNoSpeech = c.engineHearsNothing;
        record(s);
        s.setProvisionalText("earlier words");
        s.stopRecording();
        settle();
        EXPECT_EQ(s.status(), "Ready when you are");
        EXPECT_TRUE(s.library().history.empty());
        EXPECT_TRUE(savedLibrary().history.empty());
        EXPECT_TRUE(storedRecording().empty()) << "the stored file is deleted again";
        EXPECT_EQ(streaming().finishTimeouts.empty(), !c.engineAsked);
        EXPECT_TRUE(jobs().empty());
        EXPECT_FALSE(s.error().has_value());
        EXPECT_EQ(s.provisionalText(), "");
        EXPECT_FALSE(s.fastDictationActive());
        EXPECT_FALSE(s.isStarting());
        EXPECT_FALSE(s.busy());
    }
}

TEST_F(AppStoreStop, TheResidentRecogniserWithoutAFinalWindowTranscribesTheFileLocally) {
    AppStore& s = startFast([](AppSettings& settings) { settings.speechProvider = "cloud"; });
    // As if the resident recogniser served the capture: fast dictation with the local engine flag.
    record(s);
    s.setLocalWhisperActive(true);
    s.stopRecording();
    settle();
    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_EQ(s.status(), "Finishing with local Whisper — live recognition was incomplete…");
    EXPECT_EQ(jobs()[0].settings.speechProvider, "local") << "forced local speech";
    EXPECT_FALSE(jobs()[0].mode.speechConnectionID.has_value());
    EXPECT_FALSE(jobs()[0].stableRaw.has_value());
}

TEST_F(AppStoreStop, AFailedStopReportsTheRecordersMessage) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast dictation" : "dictation");
        AppStore& s = startWith([&](AppSettings& settings) {
            settings.soundFeedback = true;
            settings.fastOnDeviceDictation = fast;
            settings.fastDictationEngine = "apple";
        });
        record(s);
        recorder().stopFailure = "The recording could not be written: No space left on device.";
        s.stopRecording();
        settle();
        EXPECT_EQ(s.error(), "The recording could not be written: No space left on device." +
                                 std::string(fast ? kFastSuffix : ""));
        EXPECT_EQ(s.status(), "Needs attention");
        EXPECT_TRUE(sound().played.empty()) << "no stop sound after a failed stop";
        EXPECT_TRUE(s.library().history.empty());
        EXPECT_TRUE(jobs().empty());
        EXPECT_FALSE(s.fastDictationActive());
        EXPECT_FALSE(s.isStarting());
        EXPECT_FALSE(s.isFinishingCapture());
        EXPECT_FALSE(s.startingTask().isValid());
        EXPECT_EQ(doubles->overlay->hides, 1);
    }
}

// The entry is saved before the recording moves into storage: when it cannot be, the recording stays where
// the capture left it (for the next start to keep), and nothing is in storage that no entry refers to.
TEST_F(AppStoreStop, AFailedPlaceholderSaveKeepsTheRecordingAndSaysWhere) {
    AppStore& s = startFast();
    record(s);
    AppStoreTestPeer::setLibraryWritable(s, false); // every save fails from here on
    const auto logged = s.errorEvents().size();
    s.stopRecording();
    settle();
    const auto capture = captureFolder() / "dictation.wav";
    EXPECT_TRUE(!std::filesystem::exists(recordingsFolder()) ||
                std::filesystem::is_empty(recordingsFolder()));
    EXPECT_EQ(readFile(capture), readFile(speech()));
    EXPECT_TRUE(s.library().history.empty()) << "no entry refers to a recording not in its place";
    const std::string preserved = "The recording is preserved at " + capture.string() +
                                  ", but its history entry could not be saved." + std::string(kFastSuffix);
    EXPECT_EQ(s.error(), preserved);
    ASSERT_EQ(s.errorEvents().size(), logged + 2) << "the save's own message, then where the recording is";
    EXPECT_EQ(s.errorEvents().back().message, preserved);
    EXPECT_EQ(s.status(), "Needs attention");
    EXPECT_TRUE(streaming().finishTimeouts.empty()) << "nothing is asked of the engine for an unsaved entry";
    EXPECT_TRUE(jobs().empty());
}

TEST_F(AppStoreStop, AMeetingKeepsItsUnmixedTracksAndShowsTheCapturesWarning) {
    AppStore& s = startWith();
    const auto track = captureFolder() / "system-track.m4a";
    std::filesystem::copy_file(speech(), track);
    meetingRecorder().recovered = {track};
    meetingRecorder().warning = "Only the microphone could be mixed into the meeting recording.";
    meetingRecorder().stopDelay = 1s;
    doubles->processing.state().defaultDuration = 60s; // the meeting is transcribed meanwhile
    s.toggleRecording(true, std::nullopt, std::string("Roadmap review"));
    settle();
    queue.advance(4s);
    s.stopRecording();
    queue.advance(1s);
    settle();

    ASSERT_EQ(s.library().history.size(), 1u);
    const Transcript& kept = s.library().history[0];
    // The track is finished and in its place: the run is done with it while the meeting is transcribed, so
    // that a run ending now leaves nothing for the next start to say of it.
    ASSERT_TRUE(s.isProcessing());
    ASSERT_TRUE(kept.audioPath.has_value());
    EXPECT_FALSE(RecordingStorage::State::fromJson(
                     platform::parseJson(readFile(root() / "recording-storage.json")), "")
                     .entering.contains(*kept.audioPath));
    EXPECT_EQ(kept.title, "Meeting system track — awaiting transcription");
    EXPECT_TRUE(kept.isMeeting);
    ASSERT_TRUE(kept.audioPath.has_value());
    EXPECT_EQ(std::filesystem::path(*kept.audioPath).parent_path(), recordingsFolder());
    EXPECT_EQ(std::filesystem::path(*kept.audioPath).extension(), ".m4a");
    EXPECT_EQ(fileMode(*kept.audioPath), 0600u);
    EXPECT_FALSE(std::filesystem::exists(track));
    EXPECT_EQ(savedLibrary().history, s.library().history);

    ASSERT_EQ(jobs().size(), 1u);
    EXPECT_TRUE(jobs()[0].isMeeting);
    EXPECT_EQ(jobs()[0].meetingTitle, "Roadmap review");
    EXPECT_EQ(jobs()[0].audioPath, captureFolder() / "meeting.wav");
    EXPECT_EQ(s.error(), "Only the microphone could be mixed into the meeting recording.");
}

TEST_F(AppStoreStop, CancellingRightAfterTheStopDeletesTheRecording) {
    AppStore& s = startWith([](AppSettings& settings) { settings.soundFeedback = true; });
    meetingRecorder().stopDelay = 1s;
    s.toggleRecording(true);
    settle();
    s.stopRecording();
    settle();
    ASSERT_TRUE(s.isFinishingCapture());
    s.cancel();
    EXPECT_EQ(s.status(), "Cancelled");
    queue.advance(1s);
    settle();
    EXPECT_FALSE(std::filesystem::exists(captureFolder() / "meeting.wav"));
    EXPECT_TRUE(s.library().history.empty());
    EXPECT_TRUE(jobs().empty());
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(s.status(), "Cancelled");
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.isFinishingCapture());
    EXPECT_EQ(sound().played, (std::vector<std::string>{"Basso", "Pop"}));
}

TEST_F(AppStoreStop, TheStopRefreshesThePasteTargetOnlyForAnAutoPastingDictation) {
    struct Case {
        const char* name;
        bool asMeeting;
        bool asCommand;
        bool settingsAutoPaste;
        bool modeAutoPaste;
        bool refreshed;
    } cases[] = {
        {"auto-pasting dictation", false, false, true, true, true},
        {"settings without auto-paste", false, false, false, true, false},
        {"mode without auto-paste", false, false, true, false, false},
        {"meeting", true, false, true, true, false},
        {"voice command", false, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith([&](AppSettings& settings) { settings.autoPaste = c.settingsAutoPaste; });
        DictationMode mode = s.selectedMode();
        mode.autoPaste = c.modeAutoPaste;
        s.toggleRecording(c.asMeeting, mode, std::nullopt, c.asCommand);
        settle();
        const int captures = doubles->desktop->targetCaptures;
        const auto revision = s.activityRevision();
        s.stopRecording();
        EXPECT_EQ(doubles->desktop->targetCaptures - captures, c.refreshed ? 1 : 0);
        EXPECT_NE(s.activityRevision(), revision);
        const auto afterStop = s.activityRevision();
        s.stopRecording(); // a second stop while the first finishes changes nothing
        EXPECT_EQ(s.activityRevision(), afterStop);
        settle();
        EXPECT_EQ(jobs().size(), 1u);
    }
}

} // namespace
} // namespace vellorquin
