#include "app/core/app_store.h"
#include "app/core/app_store_capture_fixture.h"
#include "app/library/provider_error.h"
#include "app/workflows/workflow_sharing.h"
#include "testing/doubles/workflow_doubles.h"

#include <gtest/gtest.h>
#include <string>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using doubles::action;
using doubles::workflowOf;

// Performs workflow actions on the queue's clock: a "delay" action waits its seconds, an action whose value
// is "fail" fails.
class ClockedWorkflowRunner final : public WorkflowActionRunning {
public:
    explicit ClockedWorkflowRunner(std::vector<std::string>& performed) : performed_(performed) {}
    platform::Task<void> perform(WorkflowAction action) override {
        if (action.kind == WorkflowAction::Kind::delay)
            co_await platform::sleepFor(std::chrono::seconds(std::stoi(action.value)));
        if (action.value == "fail")
            throw ProviderError("Could not open URL.");
        performed_.push_back(action.value);
    }

private:
    std::vector<std::string>& performed_;
};

class AppStoreCancel : public AppStoreCaptureFixture {
protected:
    // A store whose workflow runner waits on the queue's clock.
    AppStore& startWithClockedRunner() {
        store.reset();
        doubles = makeDoubles();
        doubles->secrets = secrets;
        auto services = doubles->services();
        services.workflowRunner = std::make_unique<ClockedWorkflowRunner>(performed);
        store = std::make_unique<AppStore>(queue, std::move(services), options());
        settle();
        return *store;
    }

    std::vector<std::string> performed;
};

TEST_F(AppStoreCancel, CancellingARecordingDictationDiscardsEverything) {
    AppStore& s = startWith([](AppSettings& settings) {
        settings.soundFeedback = true;
        settings.duckOutput = true;
        settings.liveCaptions = true;
        settings.liveCaptionEngine = "apple";
    });
    record(s);
    streaming().onUpdate("half a sentence");
    streaming().onError("a warning");
    queue.advance(1s);
    const auto revision = s.activityRevision();
    s.cancel();
    EXPECT_EQ(s.status(), "Cancelled");
    EXPECT_FALSE(s.isRecording());
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.busy());
    EXPECT_NE(s.activityRevision(), revision);
    EXPECT_EQ(s.provisionalText(), "");
    EXPECT_FALSE(s.provisionalWarning().has_value());
    EXPECT_EQ(s.meter(), 0);
    EXPECT_FALSE(streaming().running);
    EXPECT_FALSE(recorder().liveBufferHandler);
    EXPECT_EQ(sound().played, std::vector<std::string>{"Basso"});
    EXPECT_FALSE(sound().ducked);
    EXPECT_FALSE(std::filesystem::exists(captureFolder() / "dictation.wav"));
    EXPECT_GE(doubles->overlay->hides, 1);
    EXPECT_GE(doubles->desktop->contextClears, 1);
    const double seconds = s.recordingSeconds();
    queue.advance(1s);
    EXPECT_EQ(s.recordingSeconds(), seconds) << "the capture timer is gone";
    EXPECT_TRUE(s.library().history.empty());
    EXPECT_TRUE(jobs().empty());
}

// Escape (or the end of a held shortcut) while the microphone is still opening: once the queue has nothing
// left to do, without the clock moving on to the end of the slow start, the store is free again.
TEST_F(AppStoreCancel, CancellingASlowStartFreesTheStoreOnceTheQueueIsIdle) {
    struct Case {
        const char* name;
        bool asMeeting;
        bool startBegan; // the start task already waits for the microphone
    };
    const Case cases[] = {
        {"dictation, cancelled in the turn of the start", false, false},
        {"dictation, cancelled while the microphone opens", false, true},
        {"meeting, cancelled in the turn of the start", true, false},
        {"meeting, cancelled while the microphone opens", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith();
        recorder().startDelay = 30s;
        meetingRecorder().startDelay = 30s;
        s.toggleRecording(c.asMeeting);
        if (c.startBegan)
            settle();
        ASSERT_TRUE(s.isStarting());
        s.cancel();
        settle();
        EXPECT_FALSE(s.isStarting());
        EXPECT_FALSE(s.captureID().has_value());
        EXPECT_FALSE(s.startingTask().isValid());
        EXPECT_FALSE(s.busy());
        EXPECT_FALSE(s.isRecording());
        EXPECT_EQ(s.status(), "Cancelled");
        EXPECT_FALSE(s.error().has_value());

        // The next start is taken at once.
        recorder().startDelay = 0s;
        meetingRecorder().startDelay = 0s;
        record(s, c.asMeeting);
        EXPECT_TRUE(s.isRecording());
    }
}

TEST_F(AppStoreCancel, CancellingAMeetingKeepsTheStoreBusyUntilBothCapturesAreGone) {
    AppStore& s = startWith();
    meetingRecorder().cancelDelay = 2s;
    record(s, true);
    s.cancel();
    EXPECT_EQ(s.status(), "Cancelled");
    EXPECT_FALSE(s.isRecording());
    EXPECT_TRUE(s.isStarting());
    EXPECT_TRUE(s.busy());
    queue.advance(1s);
    s.toggleRecording(); // refused while the meeting is torn down
    s.cancel();          // a second cancel does not cut the teardown short
    EXPECT_TRUE(meetingRecorder().startedSources.size() == 1u);
    queue.advance(1s);
    settle();
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.captureID().has_value());
    EXPECT_FALSE(s.startingTask().isValid());
    EXPECT_FALSE(std::filesystem::exists(captureFolder() / "meeting.wav"));
    EXPECT_EQ(recorder().startedDevices.size(), 0u);
    EXPECT_FALSE(s.busy());
}

TEST_F(AppStoreCancel, CancellingProcessingCancelsTheJobAndFreesTheSlot) {
    AppStore& s = startWith();
    doubles->processing.state().defaultDuration = 30s;
    record(s);
    s.stopRecording();
    queue.advance(1s);
    ASSERT_TRUE(s.isProcessing());
    s.cancel();
    EXPECT_FALSE(s.isProcessing());
    EXPECT_FALSE(s.processingID().has_value());
    EXPECT_FALSE(s.processingTask().isValid());
    EXPECT_EQ(s.status(), "Cancelled");
    settle();
    EXPECT_EQ(doubles->processing.state().cancelled, 1);
    EXPECT_FALSE(s.busy());
}

// Escape, pressed in whichever program has the focus (this one's window too), cancels starts, dictations and
// voice commands in every phase and a voice workflow awaiting approval; it cancels a meeting still being
// prepared, as a start, but leaves it alone once it records, while it is stopped and while it is transcribed;
// with nothing running it changes nothing, neither the status nor a sound.
TEST_F(AppStoreCancel, EscapeCancelsShortWorkButNoMeetingAndNothingWhenIdle) {
    enum class Activity { idle, starting, recording, stopping, processing, awaitingApproval };
    struct Case {
        const char* name;
        bool meeting;
        bool command;
        Activity activity;
        bool cancelled;
    };
    const Case cases[] = {
        {"nothing, after a dictation with its sounds", false, false, Activity::idle, false},
        {"dictation starting", false, false, Activity::starting, true},
        {"meeting starting", true, false, Activity::starting, true},
        {"dictation being recorded", false, false, Activity::recording, true},
        {"voice command being recorded", false, true, Activity::recording, true},
        {"dictation being transcribed", false, false, Activity::processing, true},
        {"voice workflow awaiting approval", false, false, Activity::awaitingApproval, true},
        {"meeting being recorded", true, false, Activity::recording, false},
        {"meeting being stopped", true, false, Activity::stopping, false},
        {"meeting being transcribed", true, false, Activity::processing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith([](AppSettings& settings) { settings.soundFeedback = true; });
        recorder().startDelay = meetingRecorder().startDelay = c.activity == Activity::starting ? 30s : 0s;
        meetingRecorder().stopDelay = c.activity == Activity::stopping ? 30s : 0s;
        doubles->processing.state().defaultDuration = c.activity == Activity::idle ? 0s : 30s;
        if (c.activity == Activity::awaitingApproval)
            s.setPendingWorkflow(workflowOf({action(WorkflowAction::Kind::openURL, "https://example.com")}));
        else
            record(s, c.meeting, c.command);
        if (c.activity == Activity::idle || c.activity == Activity::stopping ||
            c.activity == Activity::processing) {
            s.stopRecording();
            settle();
        }
        ASSERT_EQ(s.busy(), c.activity != Activity::idle && c.activity != Activity::awaitingApproval);
        ASSERT_EQ(s.isProcessing(), c.activity == Activity::processing);
        const std::string status = s.status();
        const platform::Uuid revision = s.activityRevision();
        const int contextClears = doubles->desktop->contextClears;
        sound().played.clear();

        doubles->desktop->onCancel();
        settle();
        if (c.cancelled) {
            EXPECT_EQ(s.status(), "Cancelled");
            EXPECT_FALSE(s.isRecording());
            EXPECT_FALSE(s.isProcessing());
            EXPECT_FALSE(s.pendingWorkflow().has_value());
            EXPECT_GE(recorder().cancels + meetingRecorder().cancels + doubles->processing.state().cancelled,
                      1);
            continue;
        }
        EXPECT_EQ(s.status(), status);
        EXPECT_EQ(s.activityRevision(), revision);
        EXPECT_EQ(doubles->desktop->contextClears, contextClears);
        EXPECT_TRUE(sound().played.empty()) << sound().played.front();
        EXPECT_EQ(recorder().cancels + meetingRecorder().cancels, 0);
        EXPECT_EQ(doubles->processing.state().cancelled, 0);
        if (c.activity == Activity::idle)
            continue;
        EXPECT_EQ(s.isRecording(), c.activity == Activity::recording);
        EXPECT_EQ(s.isFinishingCapture(), c.activity == Activity::stopping);
        EXPECT_EQ(s.isProcessing(), c.activity == Activity::processing);
        if (c.activity != Activity::processing) {
            EXPECT_TRUE(std::filesystem::exists(captureFolder() / "meeting.wav"));
        }
        // The meeting goes on to be transcribed as usual.
        if (c.activity == Activity::recording)
            s.stopRecording();
        queue.advance(30s);
        settle();
        queue.advance(30s);
        settle();
        ASSERT_EQ(jobs().size(), 1u);
        EXPECT_TRUE(jobs()[0].isMeeting);
        EXPECT_FALSE(s.busy());
        EXPECT_EQ(doubles->processing.state().cancelled, 0);
    }
}

// The page's Cancel and the menu (both call cancel()), a URL command and an automation request still cancel
// a meeting being recorded.
TEST_F(AppStoreCancel, EveryOtherRouteStillCancelsAMeeting) {
    struct Case {
        const char* name;
        std::function<void(AppStore&)> route;
    };
    const Case cases[] = {
        {"the page's Cancel or the menu", [](AppStore& s) { s.cancel(); }},
        {"vellorquin://cancel",
         [](AppStore& s) {
             s.executeCommandURL("vellorquin://cancel");
             s.approveExternalCommand(platform::Date::now());
         }},
        {"automation",
         [](AppStore& s) {
             s.applyAutomation({platform::Uuid::random(), platform::Date::now().unixSeconds(), "cancel", {}},
                               [](const AutomationReply&) {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith([](AppSettings& settings) { settings.automationEnabled = true; });
        record(s, true);
        c.route(s);
        settle();
        EXPECT_EQ(s.status(), "Cancelled");
        EXPECT_FALSE(s.isRecording());
        EXPECT_FALSE(s.busy());
        EXPECT_EQ(meetingRecorder().cancels, 1);
        EXPECT_FALSE(std::filesystem::exists(captureFolder() / "meeting.wav"));
        EXPECT_TRUE(jobs().empty());
    }
}

// The cancel sound answers the capture whose work is under way, from its start to the end of its processing;
// once that work has ended (transcribed, cancelled, or found silent) a cancel plays nothing, whatever sound
// feedback said at the capture's start.
TEST_F(AppStoreCancel, TheCancelSoundAnswersOnlyACaptureWhoseWorkIsUnderWay) {
    enum class Phase { recording, processing, transcribed, cancelled, cancelledWhileStopping, silent };
    struct Case {
        const char* name;
        Phase phase;
        bool feedback;
        std::vector<std::string> played; // by the stop or a first cancel, then by the last cancel
    };
    const Case cases[] = {
        {"recording", Phase::recording, true, {"Basso"}},
        {"recording, feedback off", Phase::recording, false, {}},
        {"being transcribed", Phase::processing, true, {"Pop", "Basso"}},
        {"transcribed", Phase::transcribed, true, {"Pop"}},
        {"already cancelled", Phase::cancelled, true, {"Basso"}},
        {"cancelled while its stop finished, which still sounds",
         Phase::cancelledWhileStopping,
         true,
         {"Basso", "Pop"}},
        {"found silent after the stop", Phase::silent, true, {"Pop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool silent = c.phase == Phase::silent;
        const bool stopping = c.phase == Phase::cancelledWhileStopping;
        AppStore& s = startWith(
            [&](AppSettings& settings) {
                settings.soundFeedback = c.feedback;
                settings.fastOnDeviceDictation = silent;
                settings.fastDictationEngine = "apple";
            },
            silent ? silence() : std::filesystem::path());
        doubles->processing.state().defaultDuration = c.phase == Phase::processing ? 30s : 0s;
        meetingRecorder().stopDelay = 1s; // a meeting's stop waits for its mix
        record(s, stopping);
        if (c.phase != Phase::recording && c.phase != Phase::cancelled)
            s.stopRecording();
        if (c.phase == Phase::cancelled || stopping)
            s.cancel();
        queue.advance(1s);
        settle();
        ASSERT_EQ(s.isProcessing(), c.phase == Phase::processing);
        ASSERT_EQ(s.busy(), c.phase == Phase::recording || c.phase == Phase::processing);
        if (silent) {
            ASSERT_EQ(s.status(), "Ready when you are") << "the silent capture was cleared";
        }

        // With nothing under way, nothing is cancelled, and the status does not say so.
        const bool underWay = s.busy();
        const std::string before = s.status();
        s.cancel();
        EXPECT_EQ(s.status(), underWay ? "Cancelled" : before);
        EXPECT_EQ(sound().played, c.played);
    }
}

// The menu's Cancel chosen with nothing running: live text and a workflow waiting for approval go and the
// status says so, silently.
TEST_F(AppStoreCancel, CancelWithNothingRunningResetsTheLiveTextSilently) {
    for (const bool feedback : {true, false}) {
        SCOPED_TRACE(feedback ? "feedback on" : "feedback off");
        AppStore& s = startWith([&](AppSettings& settings) { settings.soundFeedback = feedback; });
        record(s);
        s.stopRecording();
        settle();
        s.setProvisionalText("left over");
        s.setPendingWorkflow(workflowOf({action(WorkflowAction::Kind::openURL, "https://example.com")}));
        sound().played.clear();
        s.cancel();
        EXPECT_EQ(s.status(), "Cancelled");
        EXPECT_EQ(s.provisionalText(), "");
        EXPECT_FALSE(s.pendingWorkflow().has_value()) << "a workflow waiting for approval is dropped";
        EXPECT_TRUE(sound().played.empty());
    }
}

TEST_F(AppStoreCancel, DuringQuitOnlyTheWorkflowIsTouched) {
    AppStore& s = startWith();
    record(s);
    s.setPendingWorkflow(workflowOf({action(WorkflowAction::Kind::openURL, "https://example.com")}));
    AppStoreTestPeer::beginTermination(s);
    s.cancel();
    EXPECT_FALSE(s.pendingWorkflow().has_value());
    EXPECT_TRUE(s.isRecording()) << "quit-time cleanup owns the capture";
    EXPECT_EQ(s.status(), "Listening…");
}

TEST_F(AppStoreCancel, AnApprovedWorkflowRunsItsActionsInOrder) {
    AppStore& s = startWithClockedRunner();
    s.approveWorkflow(); // nothing pending
    EXPECT_FALSE(s.workflowRunning());

    s.setPendingWorkflow(workflowOf({action(WorkflowAction::Kind::webSearch, "first"),
                                     action(WorkflowAction::Kind::delay, "2"),
                                     action(WorkflowAction::Kind::webSearch, "second")}));
    s.approveWorkflow();
    EXPECT_FALSE(s.pendingWorkflow().has_value());
    EXPECT_TRUE(s.workflowRunning());
    EXPECT_TRUE(s.busy());
    s.approveWorkflow(); // the second approval finds nothing pending
    settle();
    EXPECT_EQ(performed, std::vector<std::string>{"first"});
    queue.advance(2s);
    EXPECT_EQ(performed, (std::vector<std::string>{"first", "2", "second"}));
    EXPECT_EQ(s.status(), "Workflow finished");
    EXPECT_FALSE(s.workflowRunning());
    EXPECT_FALSE(s.workflowTask().isValid());
}

TEST_F(AppStoreCancel, AWorkflowWaitsWhileTheStoreIsBusy) {
    AppStore& s = startWithClockedRunner();
    record(s);
    s.setPendingWorkflow(workflowOf({action(WorkflowAction::Kind::webSearch, "first")}));
    s.approveWorkflow();
    EXPECT_TRUE(s.pendingWorkflow().has_value());
    EXPECT_FALSE(s.workflowRunning());
    settle();
    EXPECT_TRUE(performed.empty());
}

TEST_F(AppStoreCancel, AnApprovedWorkflowIsCheckedBeforeItsFirstAction) {
    AppStore& s = startWithClockedRunner();
    s.setPendingWorkflow(workflowOf({action(WorkflowAction::Kind::webSearch, "first"),
                                     action(WorkflowAction::Kind::openURL, "http://example.com/plain")}));
    s.approveWorkflow();
    settle();
    EXPECT_TRUE(performed.empty()) << "an invalid workflow performs nothing, not even its valid first action";
    EXPECT_EQ(s.error(), WorkflowSharing::kInvalidWorkflow);
    EXPECT_EQ(s.status(), "Workflow stopped");
    EXPECT_FALSE(s.workflowRunning());
}

TEST_F(AppStoreCancel, StoppingOrFailingAWorkflowKeepsTheActionsAlreadyDone) {
    struct Case {
        const char* name;
        std::vector<WorkflowAction> actions;
        bool stop;
        std::vector<std::string> performed;
        const char* status;
        std::optional<std::string> error;
    } cases[] = {
        {"stopped after two of five",
         {action(WorkflowAction::Kind::webSearch, "one"), action(WorkflowAction::Kind::webSearch, "two"),
          action(WorkflowAction::Kind::delay, "30"), action(WorkflowAction::Kind::webSearch, "four"),
          action(WorkflowAction::Kind::webSearch, "five")},
         true,
         {"one", "two"},
         "Workflow stopped; completed actions remain applied",
         std::nullopt},
        {"a failing action",
         {action(WorkflowAction::Kind::webSearch, "one"), action(WorkflowAction::Kind::webSearch, "fail"),
          action(WorkflowAction::Kind::webSearch, "three")},
         false,
         {"one"},
         "Workflow stopped",
         "Could not open URL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        performed.clear();
        AppStore& s = startWithClockedRunner();
        s.setPendingWorkflow(workflowOf(c.actions));
        s.approveWorkflow();
        queue.advance(1s);
        if (c.stop)
            s.stopWorkflow();
        settle();
        EXPECT_EQ(performed, c.performed);
        EXPECT_EQ(s.status(), c.status);
        EXPECT_EQ(s.error(), c.error);
        EXPECT_FALSE(s.workflowRunning());
        EXPECT_FALSE(s.busy());
    }
}

TEST_F(AppStoreCancel, StoppingAVoiceCommandsWorkflowCancelsItsProcessing) {
    AppStore& s = startWith();
    doubles->processing.state().defaultDuration = 30s;
    s.process({.audio = dir / "command.wav", .asCommand = true});
    settle();
    s.stopWorkflow();
    settle();
    EXPECT_EQ(doubles->processing.state().cancelled, 0) << "no workflow runs in it yet";
    s.setWorkflowRunning(true); // the processing task runs the matched workflow
    s.stopWorkflow();
    settle();
    EXPECT_EQ(doubles->processing.state().cancelled, 1);
}

} // namespace
} // namespace vellorquin
