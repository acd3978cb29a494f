#include "app/ui/shell/approval_dialogs.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/shell_test_fixture.h"
#include "platform/url.h"

#include <QAction>
#include <QPointer>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

using Kind = VellorquinURLCommand::Kind;

TEST(ApprovalTexts, DescribeEachCommandAndTheIncomingFile) {
    struct Case {
        std::optional<VellorquinURLCommand> command;
        const char* description;
    };
    const Case cases[] = {
        {VellorquinURLCommand{Kind::start, std::nullopt}, "Start a new dictation recording."},
        {VellorquinURLCommand{Kind::toggle, platform::Uuid::random()},
         "Start recording, or stop and process the current recording."},
        {VellorquinURLCommand{Kind::selectMode, platform::Uuid::random()},
         "Change the selected dictation mode."},
        {VellorquinURLCommand{Kind::stop, std::nullopt}, "Stop and process the current recording."},
        {VellorquinURLCommand{Kind::cancel, std::nullopt}, "Cancel the current action."},
        {VellorquinURLCommand{Kind::settings, std::nullopt}, "Open settings."},
        {std::nullopt, "An external link requested an action."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(
            externalCommandMessage(c.command),
            std::string(c.description) +
                " Recording and transcription use your current provider settings. Approve only an action you "
                "requested.");
    }
    EXPECT_EQ(
        incomingFileMessage(std::filesystem::path("/home/ana/Interview.m4a")),
        "Interview.m4a will use your selected speech provider and optional text-formatting provider. Cloud "
        "providers receive the submitted audio or text.");
    EXPECT_EQ(incomingFileMessage(std::nullopt).substr(0, 10), "Recording ");

    WorkflowAction app;
    app.kind = WorkflowAction::Kind::openApp;
    app.value = "org.gnome.Calendar";
    app.displayIndex = 2;
    app.fullscreen = false;
    EXPECT_EQ(workflowActionSummary(app),
              "Open app: org.gnome.Calendar · Display 2 (main if disconnected) · Windowed");
    app.displayIndex = 1;
    app.fullscreen.reset();
    EXPECT_EQ(workflowActionSummary(app), "Open app: org.gnome.Calendar · Main display");
    WorkflowAction wait;
    wait.kind = WorkflowAction::Kind::delay;
    wait.value = "1.5";
    EXPECT_EQ(workflowActionSummary(wait), "Wait: 1.5");
}

class ApprovalDialogs : public ShellTest {
protected:
    MainWindow& window() { return application->window(); }
    std::string fileURL(const std::filesystem::path& path) {
        return "file://" + platform::percentEncode(path.string(), "/");
    }
};

TEST_F(ApprovalDialogs, AnExternalCommandWaitsForTheUsersAnswer) {
    start();
    store().executeCommandURL("vellorquin://mode?id=" + store().library().modes.at(1).id.string());
    settle();
    ASSERT_NE(window().commandDialog(), nullptr);
    auto* dialog = dynamic_cast<ExternalCommandDialog*>(window().commandDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Allow this external app command?"));
    dialog->allowButton()->click();
    settle();
    EXPECT_EQ(window().commandDialog(), nullptr);
    EXPECT_FALSE(store().pendingExternalCommand());
    EXPECT_EQ(store().library().selectedModeID, store().library().modes.at(1).id);

    // Cancel, and closing the dialog, leave nothing pending; a new link can be approved next.
    store().executeCommandURL("vellorquin://start");
    settle();
    ASSERT_NE(window().commandDialog(), nullptr);
    dynamic_cast<ExternalCommandDialog*>(window().commandDialog())->cancelButton()->click();
    settle();
    EXPECT_FALSE(store().pendingExternalCommand());
    store().executeCommandURL("vellorquin://start");
    settle();
    ASSERT_NE(window().commandDialog(), nullptr);
    window().commandDialog()->close();
    settle();
    EXPECT_FALSE(store().pendingExternalCommand());
    EXPECT_FALSE(store().isStarting());
    EXPECT_FALSE(store().isRecording());
}

TEST_F(ApprovalDialogs, TheDialogHasNoTimerAndTheStoreRefusesALateApproval) {
    start();
    store().executeCommandURL("vellorquin://start");
    settle();
    ASSERT_NE(window().commandDialog(), nullptr);
    // The user answers after the deadline (as the store's clock sees it): the dialog still asks, the store
    // refuses.
    store().approveExternalCommand(store().externalCommandDeadline().adding(1));
    settle();
    EXPECT_EQ(window().commandDialog(), nullptr);
    EXPECT_EQ(
        store().error(),
        "The recording state changed or this request expired. Open the link again if it is still needed.");
    EXPECT_TRUE(doubles->recorder->startedDevices.empty());
}

TEST_F(ApprovalDialogs, AnOpenedFileIsTranscribedOnlyAfterApproval) {
    start();
    const auto file = dir / "Stand-up.m4a";
    testing_support::writeFile(file, "audio");
    store().requestIncomingImport(fileURL(file));
    settle();
    auto* dialog = dynamic_cast<IncomingFileDialog*>(window().importDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Transcribe this incoming recording?"));
    EXPECT_TRUE(doubles->processing.jobs().empty());
    store().setPage(SidebarPage::errors);
    dialog->transcribeButton()->click();
    settle();
    EXPECT_EQ(window().importDialog(), nullptr);
    EXPECT_EQ(store().page(), SidebarPage::home);
    ASSERT_TRUE(settleUntil([&] { return !doubles->processing.jobs().empty(); }));
    EXPECT_EQ(doubles->processing.jobs().front().audioURL, file);
}

} // namespace
} // namespace vellorquin::ui
