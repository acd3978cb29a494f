#include "app/core/app_store_fixture.h"
#include "platform/url.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

constexpr std::string_view kExpired =
    "The recording state changed or this request expired. Open the link again if it is still needed.";

class AppStoreCommands : public AppStoreFixture {
protected:
    AppStoreCommands() { start(); }

    const DictationMode& firstMode() const { return store->library().modes.at(0); }
    const DictationMode& secondMode() const { return store->library().modes.at(1); }
    std::string fileURL(const std::filesystem::path& path) const {
        return "file://" + platform::percentEncode(path.string(), "/");
    }
    std::filesystem::path audioFile(std::string_view name) {
        const auto path = dir / name;
        testing_support::writeFile(path, "not really audio");
        return path;
    }
};

TEST_F(AppStoreCommands, HoldsACommandForApprovalWithADeadlineAndTheActivityRevision) {
    int activations = 0;
    store->setApplicationActivator([&] { ++activations; });
    const platform::Date before = platform::Date::now();
    store->executeCommandURL("vellorquin://mode?name=" + platform::percentEncode(secondMode().name));
    ASSERT_TRUE(store->pendingExternalCommand());
    EXPECT_EQ(*store->pendingExternalCommand(),
              (VellorquinURLCommand{VellorquinURLCommand::Kind::selectMode, secondMode().id}));
    EXPECT_GE(store->externalCommandDeadline().sinceReference, before.sinceReference + 60);
    EXPECT_LE(store->externalCommandDeadline().sinceReference, platform::Date::now().sinceReference + 60);
    EXPECT_EQ(store->externalCommandRevision(), store->activityRevision());
    EXPECT_EQ(activations, 1);

    // A second command is refused and leaves the first with its deadline; settings needs no approval.
    const platform::Date deadline = store->externalCommandDeadline();
    store->executeCommandURL("vellorquin://stop");
    EXPECT_EQ(store->error(), "Review the pending external command first.");
    EXPECT_EQ(store->pendingExternalCommand()->kind, VellorquinURLCommand::Kind::selectMode);
    EXPECT_EQ(store->externalCommandDeadline(), deadline);
    store->executeCommandURL("VELLORQUIN://settings");
    EXPECT_EQ(store->page(), SidebarPage::configuration);
    EXPECT_EQ(activations, 2);

    // A URL that does not parse reports the parser's message and touches nothing.
    store->executeCommandURL("vellorquin://open");
    EXPECT_EQ(store->error(),
              "Unknown Lumaret command. Supported commands: start, stop, toggle, cancel, mode, settings.");
    EXPECT_EQ(store->pendingExternalCommand()->kind, VellorquinURLCommand::Kind::selectMode);
    EXPECT_EQ(activations, 2);
}

TEST_F(AppStoreCommands, RunsACommandApprovedUpToItsDeadlineAndRefusesALaterOne) {
    struct Case {
        const char* name;
        double afterDeadline;
        bool runs;
    };
    for (const Case& c : {Case{"at the deadline", 0, true}, Case{"a second late", 1, false},
                          Case{"a minute early", -60, true}}) {
        SCOPED_TRACE(c.name);
        store->setError(std::nullopt);
        store->setStatus("");
        store->executeCommandURL("vellorquin://mode?id=" + secondMode().id.string());
        store->approveExternalCommand(store->externalCommandDeadline().adding(c.afterDeadline));
        EXPECT_FALSE(store->pendingExternalCommand());
        if (c.runs) {
            EXPECT_EQ(store->library().selectedModeID, secondMode().id);
            EXPECT_EQ(savedLibrary().selectedModeID, secondMode().id);
            EXPECT_EQ(store->status(), "Mode selected") << "once it is on disk";
        } else {
            EXPECT_EQ(store->error(), kExpired);
            EXPECT_EQ(store->status(), "");
        }
        store->chooseMode(firstMode().id);
    }
}

TEST_F(AppStoreCommands, RefusesACommandWhenRecordingStartedOrStoppedSinceItArrived) {
    store->executeCommandURL("vellorquin://start");
    store->toggleRecording(false, std::nullopt, std::nullopt, false);
    queue.runUntilIdle();
    store->cancel();
    queue.runUntilIdle();
    ASSERT_FALSE(store->busy());
    store->approveExternalCommand(platform::Date::now());
    EXPECT_EQ(store->error(), kExpired);
    EXPECT_EQ(doubles->recorder->startedDevices.size(), 1u);
}

TEST_F(AppStoreCommands, ApprovedCapturesStartToggleAndStop) {
    // start with a mode: the capture uses it.
    store->executeCommandURL("vellorquin://start?name=" + platform::percentEncode(secondMode().name));
    store->approveExternalCommand(platform::Date::now());
    queue.runUntilIdle();
    ASSERT_TRUE(store->isRecording());
    EXPECT_EQ(store->recordingMode()->id, secondMode().id);

    // start while recording is refused; stop stops.
    store->executeCommandURL("vellorquin://start");
    store->approveExternalCommand(platform::Date::now());
    EXPECT_EQ(store->error(), "Lumaret is already recording or processing.");
    EXPECT_TRUE(store->isRecording());
    store->executeCommandURL("vellorquin://stop");
    store->approveExternalCommand(platform::Date::now());
    queue.runUntilIdle();
    EXPECT_FALSE(store->isRecording());
    EXPECT_EQ(doubles->recorder->stops, 1);
}

TEST_F(AppStoreCommands, ToggleIsRefusedWhileACaptureIsStartingAndStopDoesNothingWhenIdle) {
    store->executeCommandURL("vellorquin://stop");
    store->approveExternalCommand(platform::Date::now());
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(doubles->recorder->stops, 0);

    doubles->recorder->startDelay = std::chrono::seconds(5);
    store->toggleRecording(false, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(store->isStarting());
    store->executeCommandURL("vellorquin://toggle");
    store->approveExternalCommand(platform::Date::now());
    EXPECT_EQ(store->error(), "Lumaret is preparing or processing audio.");

    store->executeCommandURL("vellorquin://mode?id=" + secondMode().id.string());
    store->approveExternalCommand(platform::Date::now());
    EXPECT_EQ(store->error(), "Finish the current recording or transcription before changing modes.");

    store->executeCommandURL("vellorquin://cancel");
    store->approveExternalCommand(platform::Date::now());
    EXPECT_EQ(store->status(), AppStore::kCancelledStatus);
    queue.runUntilIdle(true);
    EXPECT_FALSE(store->isRecording());
}

TEST_F(AppStoreCommands, HoldsAnOpenedFileUntilApprovedAndThenTranscribesItOnHome) {
    const auto file = audioFile("Team sync – día 1.m4a");
    store->requestIncomingImport("https://example.com/a.m4a");
    store->requestIncomingImport("vellorquin://start");
    EXPECT_FALSE(store->pendingImportPath());
    store->requestIncomingImport(fileURL(file));
    ASSERT_EQ(store->pendingImportPath(), file);

    store->requestIncomingImport(fileURL(audioFile("second.wav")));
    EXPECT_EQ(store->error(), "Finish the current action before importing another recording.");
    EXPECT_EQ(store->pendingImportPath(), file);

    store->setPage(SidebarPage::errors);
    store->approveIncomingImport();
    EXPECT_FALSE(store->pendingImportPath());
    EXPECT_EQ(store->page(), SidebarPage::home);
    ASSERT_TRUE(queue.runUntil([&] { return !doubles->processing.jobs().empty(); }));
    const ProcessingJob& job = doubles->processing.jobs().front();
    EXPECT_EQ(job.audioPath, file);
    EXPECT_FALSE(job.owned);
    EXPECT_FALSE(job.isMeeting);
    EXPECT_EQ(job.mode.id, store->selectedMode().id);

    // While busy a new file is refused, and one approved while busy is dropped with its own message.
    store->requestIncomingImport(fileURL(file));
    EXPECT_EQ(store->error(), "Finish the current action before importing another recording.");
}

TEST_F(AppStoreCommands, AFileApprovedWhileBusyIsRefused) {
    const auto file = audioFile("a.wav");
    store->requestIncomingImport("file://localhost" + platform::percentEncode(file.string(), "/"));
    ASSERT_EQ(store->pendingImportPath(), file);
    doubles->recorder->startDelay = std::chrono::seconds(5);
    store->toggleRecording(false, std::nullopt, std::nullopt, false);
    store->approveIncomingImport();
    EXPECT_EQ(store->error(), "Finish the current action before importing this recording.");
    EXPECT_FALSE(store->pendingImportPath());
    EXPECT_TRUE(doubles->processing.jobs().empty());
}

TEST_F(AppStoreCommands, ChoosesOnlySavedModesAndSavesOnlyTheSelectionAndHistory) {
    DictationMode unsaved;
    unsaved.name = "Draft";
    store->updateLibrary([&](LibraryState& library) {
        library.modes.push_back(unsaved);
        library.settings.language = "de";
    });
    EXPECT_FALSE(store->chooseMode(unsaved.id));
    EXPECT_EQ(store->error(), "Save this mode before selecting it.");
    EXPECT_FALSE(store->chooseMode(platform::Uuid::random()));

    ASSERT_TRUE(store->chooseMode(secondMode().id));
    const LibraryState saved = savedLibrary();
    EXPECT_EQ(saved.selectedModeID, secondMode().id);
    EXPECT_NE(saved.settings.language, "de");
    EXPECT_EQ(saved.modes.size(), store->library().modes.size() - 1);
    EXPECT_EQ(store->library().settings.language, "de");
    EXPECT_EQ(store->status(), "Mode selected");

    store->setStatus("Ready");
    breakWriting();
    ASSERT_TRUE(store->chooseMode(store->library().modes.at(0).id));
    EXPECT_EQ(store->library().selectedModeID, store->library().modes.at(0).id) << "shown at once";
    queue.runUntilIdle();
    EXPECT_EQ(store->library().selectedModeID, secondMode().id) << "undone once the write failed";
    EXPECT_EQ(store->status(), "Ready");
}

TEST_F(AppStoreCommands, TheModeSwitcherChoosesAndRecordsWithTheChosenMode) {
    store->showModeSwitcher();
    ASSERT_TRUE(doubles->modeSwitcher->visible);
    EXPECT_EQ(doubles->modeSwitcher->shownModes.size(), store->library().modes.size());
    EXPECT_EQ(doubles->modeSwitcher->highlighted, store->selectedMode().id);

    doubles->modeSwitcher->onChoose(secondMode().id);
    EXPECT_EQ(store->library().selectedModeID, secondMode().id);
    doubles->modeSwitcher->onRecord(firstMode().id);
    queue.runUntilIdle();
    EXPECT_EQ(store->library().selectedModeID, firstMode().id);
    ASSERT_TRUE(store->isRecording());
    EXPECT_EQ(store->recordingMode()->id, firstMode().id);

    doubles->modeSwitcher->visible = false;
    store->showModeSwitcher();
    EXPECT_FALSE(doubles->modeSwitcher->visible); // busy
}

TEST_F(AppStoreCommands, CompletingTheGuideSetsTheFlagAndClosesIt) {
    store->setShowingWelcome(true);
    store->completeWelcomeGuide();
    EXPECT_FALSE(store->showingWelcome());
    EXPECT_TRUE(platform::UserDefaults().flag("didCompleteWelcomeGuideV1"));
    start();
    EXPECT_FALSE(store->showingWelcome());
}

} // namespace
} // namespace vellorquin
