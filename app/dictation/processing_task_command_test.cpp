#include "app/dictation/processing_fixture.h"
#include "app/dictation/processing_task.h"
#include "app/workflows/workflow_sharing.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;

class VoiceCommands : public ProcessingFixture {
protected:
    static VoiceWorkflow inbox(std::string url = "https://mail.example/inbox") {
        VoiceWorkflow workflow;
        workflow.name = "Inbox";
        workflow.phrase = "Open my inbox";
        workflow.enabled = true;
        WorkflowAction open;
        open.kind = WorkflowAction::Kind::openURL;
        open.value = std::move(url);
        workflow.actions = {open};
        return workflow;
    }
};

TEST_F(VoiceCommands, AMatchingWorkflowRunsAtOnceWithItsStatusesOnTheOverlay) {
    AppStore& s = begin([](LibraryState& library) {
        library.workflows = {inbox()};
        library.vocabulary = {{platform::Uuid::random(), "inbox", "INBOX"}};
        library.snippets = {{platform::Uuid::random(), "open", "OPEN"}};
        library.settings.retainAudio = true;
    });
    CapturedContext context;
    context.selectedText = "held";
    doubles->desktop->heldContext = context;
    reply("open my inbox");
    std::optional<bool> runningWhilePerforming;
    std::string statusWhilePerforming;
    doubles->workflowRunner->onPerform = [&](const WorkflowAction&) {
        runningWhilePerforming = s.workflowRunning();
        statusWhilePerforming = s.status();
    };
    s.process({.audio = recording(), .owned = true, .asCommand = true});
    ASSERT_TRUE(queue.runUntil([&] { return s.status() == "Finished Inbox"; }));
    EXPECT_TRUE(doubles->overlay->visible) << "the overlay stays for the pause after the outcome";
    EXPECT_TRUE(s.isProcessing());
    const auto finishedAt = queue.now();
    settle();
    EXPECT_EQ(queue.now() - finishedAt, 1500ms);
    EXPECT_FALSE(doubles->overlay->visible);

    ASSERT_EQ(doubles->workflowRunner->performed.size(), 1u);
    EXPECT_EQ(doubles->workflowRunner->performed[0].value, "https://mail.example/inbox");
    EXPECT_EQ(statusWhilePerforming, "Running Inbox…");
    EXPECT_EQ(runningWhilePerforming, true);
    EXPECT_EQ(s.status(), "Finished Inbox");
    EXPECT_FALSE(s.workflowRunning());
    ASSERT_GE(doubles->overlay->shown.size(), 3u);
    EXPECT_EQ(doubles->overlay->shown[1].text, "Running Inbox…");
    EXPECT_EQ(doubles->overlay->shown[2].text, "Finished Inbox");
    EXPECT_EQ(doubles->overlay->shown[2].level, 0.0f);

    ASSERT_EQ(s.library().history.size(), 1u);
    const Transcript& entry = s.library().history[0];
    EXPECT_EQ(entry.raw, "open my inbox") << "no vocabulary and no snippets on a command";
    EXPECT_EQ(entry.text, "open my inbox");
    EXPECT_EQ(entry.title, "Voice command · open my inbox");
    EXPECT_TRUE(entry.audioPath.has_value()) << "audio is retained";
    EXPECT_TRUE(std::filesystem::exists(*entry.audioPath));
    EXPECT_EQ(savedLibrary().history, s.library().history);
    EXPECT_TRUE(doubles->desktop->pasted.empty());
    EXPECT_FALSE(doubles->desktop->heldContext.has_value()) << "the paste context is dropped";
    EXPECT_EQ(s.latestText(), "");
}

TEST_F(VoiceCommands, OutcomesAndFeedbackStyles) {
    const std::string longText = "say " + std::string(246, 'x');
    struct Case {
        const char* name;
        std::string recognized;
        bool showOverlay;
        RecordingOverlayStyle style;
        std::string workflowURL;
        std::string status;
        RecordingOverlayStyle shownStyle;
        std::chrono::milliseconds pause;
    } cases[] = {
        {"no workflow matches", "open the pod bay doors", true, RecordingOverlayStyle::classic,
         "https://mail.example", "No unique enabled workflow matched: open the pod bay doors",
         RecordingOverlayStyle::classic, 1500ms},
        {"a long unmatched text is cut to 200 characters", longText, true, RecordingOverlayStyle::classic,
         "https://mail.example", "No unique enabled workflow matched: " + longText.substr(0, 200),
         RecordingOverlayStyle::classic, 1500ms},
        {"the overlay switched off still shows, in the classic style", "open my inbox", false,
         RecordingOverlayStyle::mini, "https://mail.example", "Finished Inbox",
         RecordingOverlayStyle::classic, 1500ms},
        {"the mini style is kept", "open my inbox", true, RecordingOverlayStyle::mini, "https://mail.example",
         "Finished Inbox", RecordingOverlayStyle::mini, 1500ms},
        {"a failing workflow stops", "open my inbox", true, RecordingOverlayStyle::mini,
         "http://mail.example", "Workflow stopped: " + std::string(WorkflowSharing::kInvalidWorkflow),
         RecordingOverlayStyle::classic, 2000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = begin([&](LibraryState& library) {
            library.workflows = {inbox(c.workflowURL)};
            library.settings.showOverlay = c.showOverlay;
            library.settings.recordingOverlayStyle = c.style;
        });
        reply(c.recognized);
        s.process({.audio = recording(), .owned = true, .asCommand = true});
        ASSERT_TRUE(queue.runUntil([&] { return s.status() == c.status; }));
        const auto shownAt = queue.now();
        settle();
        EXPECT_EQ(queue.now() - shownAt, c.pause);
        EXPECT_EQ(s.status(), c.status);
        ASSERT_FALSE(doubles->overlay->shown.empty());
        EXPECT_EQ(doubles->overlay->shown.back().text, c.status);
        EXPECT_EQ(doubles->overlay->shown.back().style, c.shownStyle);
        EXPECT_FALSE(s.error().has_value()) << "a command reports in its status only";
        EXPECT_FALSE(s.workflowRunning());
        ASSERT_EQ(s.library().history.size(), 1u);
        EXPECT_EQ(s.library().history[0].raw, c.recognized);
        EXPECT_FALSE(s.library().history[0].audioPath.has_value());
        EXPECT_EQ(recordingsCount(), 0u) << "without retention the command's recording is deleted";
        EXPECT_TRUE(doubles->workflowRunner->performed.empty() || c.status == "Finished Inbox");
        freshStart();
    }
}

TEST_F(VoiceCommands, AFailedTranscriptionOfACommandIsShownAsAStoppedWorkflow) {
    tool = dictation_test::fakeWhisperCli(dir.path(), "exit 3");
    AppStore& s = begin([](LibraryState& library) { library.workflows = {inbox()}; });
    s.process({.audio = recording(), .owned = true, .asCommand = true});
    settle();
    EXPECT_EQ(s.status(), "Workflow stopped: whisper-cli exited with status 3. Check the executable, model "
                          "and available memory.");
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(doubles->overlay->shown.back().style, RecordingOverlayStyle::classic);
    EXPECT_TRUE(doubles->workflowRunner->performed.empty());
    ASSERT_EQ(s.library().history.size(), 1u) << "the placeholder and its recording stay for a retry";
    EXPECT_EQ(recordingsCount(), 1u);
}

TEST_F(VoiceCommands, ACommandWhoseSaveFailsRunsNoWorkflow) {
    AppStore& s = begin([](LibraryState& library) { library.workflows = {inbox()}; });
    reply("open my inbox");
    s.process({.audio = recording(), .owned = true, .asCommand = true});
    ASSERT_TRUE(queue.runUntil([&] { return std::filesystem::exists(dir / "calls.log"); }));
    breakSaving();
    settle();
    EXPECT_TRUE(doubles->workflowRunner->performed.empty());
    ASSERT_TRUE(s.error().has_value());
    EXPECT_EQ(s.error()->rfind("Could not save your changes: ", 0), 0u) << "only the save's own report";
    EXPECT_EQ(s.status(), "Transcribing…");
}

class SilentRecordings : public ProcessingFixture {};

TEST_F(SilentRecordings, OnlyAnOwnDictationOfDigitalSilenceIsDiscardedWithoutTranscription) {
    struct Case {
        const char* name;
        bool owned;
        bool isMeeting;
        bool transcribed;
        std::optional<std::string> error;
    } cases[] = {
        {"own dictation", true, false, false, std::nullopt},
        {"imported file", false, false, true, std::string(ProcessingTask::kNoSpeechRecognized)},
        {"own meeting", true, true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = begin([](LibraryState& library) {
            // A connection that no longer exists: reported only when a route is needed.
            library.modes.front().speechConnectionID = platform::Uuid::random();
        });
        if (c.transcribed)
            s.updateLibrary([](LibraryState& library) { library.modes.front().speechConnectionID.reset(); });
        reply("[BLANK_AUDIO]");
        const auto silent = dictation_test::silence(dir / "silent.wav");
        s.process({.audio = silent, .isMeeting = c.isMeeting, .owned = c.owned});
        settle();
        EXPECT_EQ(toolCalls().size(), c.transcribed ? 1u : 0u);
        if (!c.transcribed) {
            EXPECT_EQ(s.status(), "Ready when you are");
            EXPECT_FALSE(s.error().has_value());
            EXPECT_TRUE(s.library().history.empty());
            EXPECT_TRUE(savedLibrary().history.empty());
            EXPECT_EQ(recordingsCount(), 0u);
            EXPECT_FALSE(std::filesystem::exists(silent));
        } else if (c.isMeeting) {
            ASSERT_EQ(s.library().history.size(), 1u);
            const auto audio = *s.library().history[0].audioPath;
            EXPECT_EQ(s.error(), std::string(ProcessingTask::kNoSpeechRecognized) +
                                     "\nRecording saved in History for playback and retry: " + audio);
            EXPECT_EQ(s.library().history[0].title, "Meeting recording — awaiting transcription");
        } else {
            EXPECT_EQ(s.error(), c.error);
            EXPECT_TRUE(s.library().history.empty());
            EXPECT_TRUE(std::filesystem::exists(silent)) << "an import is left alone";
        }
        if (c.transcribed) {
            EXPECT_EQ(s.status(), "Needs attention");
        }
        freshStart();
    }
}

TEST_F(SilentRecordings, AnEmptyTranscriptOfAnOwnDictationIsDiscardedLikeSilence) {
    AppStore& s = begin();
    reply("[BLANK_AUDIO] [NO_SPEECH]");
    s.setProvisionalText("stale preview");
    const auto capture = recording();
    s.process({.audio = capture, .owned = true});
    settle();
    EXPECT_EQ(toolCalls().size(), 1u);
    EXPECT_EQ(s.status(), "Ready when you are");
    EXPECT_EQ(s.provisionalText(), "");
    EXPECT_TRUE(s.library().history.empty());
    EXPECT_EQ(recordingsCount(), 0u);
    EXPECT_TRUE(doubles->desktop->pasted.empty());
}

} // namespace
} // namespace vellorquin
