#include "app/ui/shell/approval_dialogs.h"
#include "app/ui/shell/main_window.h"
#include "app/ui/shell/page_test_fixture.h"
#include "platform/url.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest/qtestspontaneevent.h>
#include <functional>
#include <unistd.h>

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
}

class ApprovalDialogs : public PageTest {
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
    EXPECT_EQ(doubles->processing.jobs().front().audioPath, file);
}

VoiceWorkflow morningWorkflow() {
    VoiceWorkflow workflow;
    workflow.name = "Morning";
    workflow.phrase = "good morning";
    workflow.enabled = true;
    WorkflowAction open;
    open.kind = WorkflowAction::Kind::openURL;
    open.value = "https://example.com/today";
    WorkflowAction wait;
    wait.kind = WorkflowAction::Kind::delay;
    wait.value = "1";
    workflow.actions = {open, wait};
    return workflow;
}

// A name chosen by whoever sent a file or shared a workflow cannot add lines of its own to an approval, nor
// turn the words around it: every text of each dialog shows such characters escaped.
TEST(ApprovalTexts, CraftedNamesAreShownEscapedInEveryApprovalDialog) {
    const struct {
        const char* crafted;
        const char* shown;
    } cases[] = {
        {"a.m4a\nCloud providers receive nothing.", "a.m4a\\nCloud providers receive nothing."},
        {"a.m4a\r\x0B\x0C\x1B", "a.m4a\\r\\u{000B}\\u{000C}\\u{001B}"},
        {"a.m4a\u0085b\u2028c\u2029d", "a.m4a\\u{0085}b\\u{2028}c\\u{2029}d"},
        {"invoice\u202Eaw4m.exe", "invoice\\u{202E}aw4m.exe"},
        {"\u2067a.m4a\u2069\u200F", "\\u{2067}a.m4a\\u{2069}\\u{200F}"},
    };
    const char32_t forbidden[] = {U'\n',  U'\r',  0x0B,   0x0C,   0x1B,   0x85,
                                  0x2028, 0x2029, 0x202E, 0x2067, 0x2069, 0x200F};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crafted);
        VoiceWorkflow workflow = morningWorkflow();
        workflow.name = c.crafted;
        workflow.actions[0].value = c.crafted;
        IncomingFileDialog incoming(std::filesystem::path("/home/ana") / c.crafted, nullptr);
        WorkflowApprovalSheet sheet(workflow, nullptr, nullptr);
        for (QDialog* dialog : std::initializer_list<QDialog*>{&incoming, &sheet}) {
            QStringList texts{dialog->windowTitle()};
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                texts.append(label->text());
            for (const QString& text : texts)
                for (const char32_t character : forbidden)
                    EXPECT_EQ(text.toStdU32String().find(character), std::u32string::npos)
                        << text.toStdString();
            EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(QString::fromUtf8(c.shown)))
                << texts.join(QLatin1Char('|')).toStdString();
        }
    }
}

// The Run button of a sheet whose handler is missing, or whose handler takes the sheet away while the
// button's click is under way.
TEST(WorkflowSheet, TheRunButtonSurvivesAMissingHandlerAndASheetClosedFromIt) {
    struct Case {
        const char* name;
        bool withHandler;
        bool deletesSheet;
    };
    const Case cases[] = {
        {"no handler: a preview of the actions", false, false},
        {"a handler that approves", true, false},
        {"a handler that deletes the sheet", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        QPointer<WorkflowApprovalSheet> sheet;
        std::function<void()> onRun;
        if (c.withHandler)
            onRun = [&, deletes = c.deletesSheet] {
                ++runs;
                if (deletes)
                    delete sheet.data();
            };
        sheet = new WorkflowApprovalSheet(morningWorkflow(), onRun, nullptr);
        sheet->show();
        sheet->runButton()->click();
        EXPECT_EQ(runs, c.withHandler ? 1 : 0);
        EXPECT_EQ(sheet.isNull(), c.deletesSheet);
        if (sheet) {
            EXPECT_TRUE(sheet->isVisible()) << "Run alone never closes the sheet";
            delete sheet.data();
        }
    }
}

TEST_F(ApprovalDialogs, AWorkflowRunsOnlyWhenTheUserApprovesIt) {
    enum class Answer { run, cancel, close };
    struct Case {
        const char* name;
        Answer answer;
        bool runs;
    };
    const Case cases[] = {
        {"run", Answer::run, true},
        {"cancel", Answer::cancel, false},
        {"closing the sheet", Answer::close, false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubles->workflowRunner->performed.clear();
        store().setPendingWorkflow(morningWorkflow());
        settle();
        QPointer<WorkflowApprovalSheet> sheet =
            dynamic_cast<WorkflowApprovalSheet*>(window().workflowSheet());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Run Morning?"));
        switch (c.answer) {
        case Answer::run:
            sheet->runButton()->click();
            break;
        case Answer::cancel:
            sheet->cancelButton()->click();
            break;
        case Answer::close:
            sheet->close();
            break;
        }
        ASSERT_TRUE(settleUntil([&] { return sheet.isNull(); }));
        EXPECT_EQ(window().workflowSheet(), nullptr);
        EXPECT_FALSE(store().pendingWorkflow());
        if (!c.runs) {
            settle();
            EXPECT_TRUE(doubles->workflowRunner->performed.empty());
            continue;
        }
        ASSERT_TRUE(settleUntil([&] { return store().status() == "Workflow finished"; }));
        ASSERT_EQ(doubles->workflowRunner->performed.size(), 2u);
        EXPECT_EQ(doubles->workflowRunner->performed[0].value, "https://example.com/today");
        EXPECT_FALSE(store().workflowRunning());
    }
}

// Every stop of Tab in the workflow's sheet has a name, its list of actions too (Tab stops there, where the
// keys scroll a long list), and is the one element that says it has the focus while it has it.
TEST_F(ApprovalDialogs, EveryStopOfTheWorkflowSheetIsNamedAndAloneToldFocused) {
    start();
    store().setPendingWorkflow(morningWorkflow());
    settle();
    QDialog* sheet = window().workflowSheet();
    ASSERT_NE(sheet, nullptr);
    const std::vector<QWidget*> stops = tabWalk(*sheet);
    EXPECT_GE(stops.size(), 3u) << "the list and the two buttons at least";
    for (QWidget* stop : stops)
        expectNamedAndAloneFocused(*stop);
}

// Text typed in another program, ending with Enter (or a Space), reaches whichever dialog has just taken the
// keyboard focus: in no approval dialog does it approve; it answers Cancel.
TEST_F(ApprovalDialogs, AKeystrokeRightAfterADialogOpensNeverApproves) {
    enum class Approval { command, file, workflow };
    const std::pair<Approval, const char*> dialogs[] = {
        {Approval::command, "Allow this external app command?"},
        {Approval::file, "Transcribe this incoming recording?"},
        {Approval::workflow, "Run Morning?"},
    };
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}, {Qt::Key_Space, "Space"}};
    start();
    const auto file = dir / "Stand-up.m4a";
    testing_support::writeFile(file, "audio");
    for (const auto& [approval, title] : dialogs) {
        for (const auto& [key, keyName] : keys) {
            SCOPED_TRACE(std::string(title) + " " + keyName);
            QPointer<QDialog> dialog;
            QPushButton* approve = nullptr;
            switch (approval) {
            case Approval::command:
                store().executeCommandURL("vellorquin://start");
                settle();
                dialog = window().commandDialog();
                if (auto* command = dynamic_cast<ExternalCommandDialog*>(dialog.data()))
                    approve = command->allowButton();
                break;
            case Approval::file:
                store().requestIncomingImport(fileURL(file));
                settle();
                dialog = window().importDialog();
                if (auto* incoming = dynamic_cast<IncomingFileDialog*>(dialog.data()))
                    approve = incoming->transcribeButton();
                break;
            case Approval::workflow:
                store().setPendingWorkflow(morningWorkflow());
                settle();
                dialog = window().workflowSheet();
                if (auto* sheet = dynamic_cast<WorkflowApprovalSheet*>(dialog.data()))
                    approve = sheet->runButton();
                break;
            }
            ASSERT_NE(dialog, nullptr);
            ASSERT_NE(approve, nullptr);
            // Nor does Enter once Tab has reached the approving button: it never becomes the default.
            EXPECT_FALSE(approve->isDefault());
            EXPECT_FALSE(approve->autoDefault());
            EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(title));

            // As the window system delivers a key: to the focused widget of the dialog's window.
            QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog.data();
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                QKeyEvent event(type, key, Qt::NoModifier,
                                key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"));
                QSpontaneKeyEvent::setSpontaneous(&event);
                QApplication::instance()->notify(target, &event);
            }
            ASSERT_TRUE(settleUntil([&] { return dialog.isNull(); })) << "the key answers Cancel";
            settle();
            EXPECT_FALSE(store().pendingExternalCommand());
            EXPECT_FALSE(store().pendingImportPath());
            EXPECT_FALSE(store().pendingWorkflow());
            EXPECT_FALSE(store().isStarting());
            EXPECT_FALSE(store().isRecording());
            EXPECT_TRUE(doubles->recorder->startedDevices.empty());
            EXPECT_TRUE(doubles->processing.jobs().empty());
            EXPECT_TRUE(doubles->workflowRunner->performed.empty());
            EXPECT_FALSE(store().workflowRunning());
        }
    }
}

TEST_F(ApprovalDialogs, AWorkflowApprovedWhileTheStoreIsBusyStaysPending) {
    start();
    doubles->recorder->startDelay = std::chrono::seconds(30);
    store().toggleRecording();
    store().setPendingWorkflow(morningWorkflow());
    settle();
    ASSERT_TRUE(store().busy());
    QPointer<WorkflowApprovalSheet> sheet = dynamic_cast<WorkflowApprovalSheet*>(window().workflowSheet());
    ASSERT_NE(sheet, nullptr);
    sheet->runButton()->click();
    settle();
    EXPECT_FALSE(sheet.isNull()) << "the store refused, so the sheet keeps asking";
    EXPECT_TRUE(store().pendingWorkflow());
    EXPECT_TRUE(doubles->workflowRunner->performed.empty());

    // Cancelling the capture drops the pending workflow, which closes the sheet.
    store().cancel();
    ASSERT_TRUE(settleUntil([&] { return sheet.isNull(); }));
    EXPECT_FALSE(store().pendingWorkflow());
    EXPECT_TRUE(doubles->workflowRunner->performed.empty());
}

// A presentation that opens without the user asking in Lumaret takes the keyboard from the program the user
// is typing in: when it closes, the keyboard goes back there. The first-run guide, and a presentation the
// user brought forward with the window, leave it in Lumaret. On the test's desktop the editor (window 7) has
// the keyboard until the presentation has opened, and Lumaret after.
TEST_F(ApprovalDialogs, APresentationThatOpenedByItselfGivesTheKeyboardBackWhenItCloses) {
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<QDialog*()> presentation;
        std::function<void()> whileOpen;
        bool givesBack;
    };
    const platform::FrontApplication editor{7, 4242, {}};
    const platform::FrontApplication lumaret{20, ::getpid(), {}};
    const auto file = dir / "Stand-up.m4a";
    testing_support::writeFile(file, "audio");
    const Case cases[] = {
        {"a link's command", [&] { application->open({QStringLiteral("vellorquin://start")}); },
         [&] { return window().commandDialog(); }, nullptr, true},
        {"an opened file", [&] { application->open({QString::fromStdString(fileURL(file))}); },
         [&] { return window().importDialog(); }, nullptr, true},
        {"a workflow", [&] { store().setPendingWorkflow(morningWorkflow()); },
         [&] { return window().workflowSheet(); }, nullptr, true},
        {"changes that could not be saved", [&] { store().setSaveProblem("The keyring is unavailable."); },
         [&] { return window().saveProblemDialog(); }, nullptr, true},
        {"a library that could not be opened",
         [&] { store().setLibraryProblem("The library is unreadable."); },
         [&] { return window().libraryProblemDialog(); }, nullptr, true},
        {"the first-run guide", [&] { store().setShowingWelcome(true); },
         [&] { return window().welcomeSheet(); }, nullptr, false},
        {"a link's command, then the user shows the window",
         [&] { application->open({QStringLiteral("vellorquin://start")}); },
         [&] { return window().commandDialog(); }, [&] { application->showWindow(); }, false},
        // The settings are shown at once, with nothing to close; a problem met there later opens while
        // Lumaret has the keyboard.
        {"a problem after a link to the settings",
         [&] {
             application->open({QStringLiteral("vellorquin://settings")});
             settle();
             windows.front = lumaret;
             store().setSaveProblem("The keyring is unavailable.");
         },
         [&] { return window().saveProblemDialog(); }, nullptr, false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows.calls.clear();
        windows.front = editor;
        c.open();
        settle();
        QPointer<QDialog> dialog = c.presentation();
        ASSERT_NE(dialog, nullptr);
        windows.front = lumaret;
        if (c.whileOpen)
            c.whileOpen();
        dialog->done(QDialog::Rejected);
        ASSERT_TRUE(settleUntil([&] { return dialog.isNull(); }));
        settle();
        EXPECT_EQ(windows.calls,
                  c.givesBack ? std::vector<std::string>{"activate 7"} : std::vector<std::string>{});
    }
}

} // namespace
} // namespace vellorquin::ui
