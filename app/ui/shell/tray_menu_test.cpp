#include "app/ui/shell/main_window.h"
#include "app/ui/shell/quit_controller.h"
#include "app/ui/shell/shell_test_fixture.h"
#include "app/ui/shell/tray_menu.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <csignal>

namespace vellorquin::ui {
namespace {

class TrayMenuTest : public ShellTest {
protected:
    MenuContents& menu() {
        MenuContents& contents = application->tray().menu();
        contents.rebuild();
        return contents;
    }
};

TEST_F(TrayMenuTest, ListsItsItemsInOrderWithTheStoreStatus) {
    start();
    const QList<QAction*> items = menu().actions();
    QStringList texts;
    for (QAction* item : items)
        texts.append(item->isSeparator() ? QStringLiteral("—") : item->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Ready when you are"), QStringLiteral("Start recording"),
                                  QStringLiteral("Mode switcher…"), QStringLiteral("Mode"),
                                  QStringLiteral("Transform selection with current mode"),
                                  QStringLiteral("Copy latest transcript"), QStringLiteral("—"),
                                  QStringLiteral("Open Lumaret"), QStringLiteral("Quit")}));
    EXPECT_FALSE(menu().statusItem()->isEnabled());
    for (QAction* item : items)
        EXPECT_TRUE(item->shortcut().isEmpty()) << item->text().toStdString();
    QStringList modes;
    for (QAction* mode : menu().modeMenu()->actions())
        modes.append(mode->text());
    ASSERT_EQ(modes.size(), static_cast<qsizetype>(store().library().modes.size()));
    EXPECT_EQ(modes.front().toStdString(), store().library().modes.front().name);
    EXPECT_EQ(application->tray().symbol(), QStringLiteral("waveform"));
}

TEST_F(TrayMenuTest, EnablesItsItemsByTheStoreState) {
    start();
    // Idle: no transcript to copy; no selected-text transform while that setting is off.
    EXPECT_TRUE(menu().recordItem()->isEnabled());
    EXPECT_TRUE(menu().modeSwitcherItem()->isEnabled());
    EXPECT_TRUE(menu().modeMenu()->isEnabled());
    EXPECT_FALSE(menu().copyItem()->isEnabled());
    EXPECT_FALSE(menu().transformItem()->isEnabled());
    store().updateLibrary([](LibraryState& library) { library.settings.captureSelectedText = true; });
    EXPECT_TRUE(menu().transformItem()->isEnabled());

    store().setLatestText("Meeting at noon.");
    ASSERT_TRUE(menu().copyItem()->isEnabled());
    menu().copyItem()->trigger();
    EXPECT_EQ(copied, std::vector<std::string>{"Meeting at noon."});

    // Starting: the record item, the switcher, the modes and the transform are off.
    doubles->recorder->startDelay = std::chrono::seconds(30);
    menu().recordItem()->trigger();
    EXPECT_TRUE(store().isStarting());
    EXPECT_FALSE(menu().recordItem()->isEnabled());
    EXPECT_FALSE(menu().modeSwitcherItem()->isEnabled());
    EXPECT_FALSE(menu().modeMenu()->isEnabled());
    EXPECT_FALSE(menu().transformItem()->isEnabled());
    EXPECT_TRUE(menu().openItem()->isEnabled());
    EXPECT_TRUE(menu().quitItem()->isEnabled());
    store().cancel();
    ASSERT_TRUE(settleUntil([&] { return !store().busy(); }));

    // Recording: "Stop recording", enabled, and the tray shows the microphone.
    doubles->recorder->startDelay = std::chrono::milliseconds(0);
    menu().recordItem()->trigger();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    settle();
    EXPECT_EQ(menu().recordItem()->text(), QStringLiteral("Stop recording"));
    EXPECT_TRUE(menu().recordItem()->isEnabled());
    EXPECT_EQ(application->tray().symbol(), QStringLiteral("mic.fill"));
    menu().recordItem()->trigger();
    ASSERT_TRUE(settleUntil([&] { return !store().isRecording(); }));
    settle();
    EXPECT_EQ(application->tray().symbol(), QStringLiteral("waveform"));
}

TEST_F(TrayMenuTest, ModesAndTheSwitcherGoToTheStore) {
    start();
    const DictationMode second = store().library().modes.at(1);
    menu().modeMenu()->actions().at(1)->trigger();
    EXPECT_EQ(store().library().selectedModeID, second.id);
    ASSERT_TRUE(settleUntil([this] { return !store().isSaving(); })); // said once it is on disk
    EXPECT_EQ(store().status(), "Mode selected");
    menu().modeSwitcherItem()->trigger();
    EXPECT_TRUE(doubles->modeSwitcher->visible);

    store().updateLibrary([](LibraryState& library) { library.modes.clear(); });
    EXPECT_TRUE(menu().modeMenu()->actions().isEmpty());
}

// A failure the overlay cannot show (it is off) becomes one desktop notification from the tray item.
TEST_F(TrayMenuTest, AFailureWithTheOverlayOffBecomesADesktopNotification) {
    start();
    store().updateLibrary([](LibraryState& library) {
        library.settings.showOverlay = false;
        library.settings.recordingOverlayStyle = RecordingOverlayStyle::none;
    });
    settle();
    EXPECT_TRUE(application->tray().lastNotification().isEmpty());
    store().setStatus("Needs attention"); // other changes show nothing
    settle();
    EXPECT_TRUE(application->tray().lastNotification().isEmpty());

    store().showFailure("The selected microphone is unavailable.");
    settle();
    EXPECT_EQ(application->tray().lastNotification(),
              QStringLiteral("The selected microphone is unavailable."));
    EXPECT_TRUE(doubles->overlay->shown.empty());
}

TEST_F(TrayMenuTest, OpenLumaretShowsTheWindowOnTheCurrentPage) {
    start();
    application->window().hide();
    store().setPage(SidebarPage::errors);
    menu().openItem()->trigger();
    settle();
    EXPECT_TRUE(application->window().isVisible());
    EXPECT_EQ(application->window().shownPage(), SidebarPage::errors);
}

// Quit from the tray: the store cleans up (a running capture is stopped) and the application quits well
// within the deadline; nothing quits before the cleanup has ended.
TEST_F(TrayMenuTest, QuitCleansUpAndQuitsWithinTheDeadline) {
    start();
    menu().recordItem()->trigger();
    ASSERT_TRUE(settleUntil([&] { return store().isRecording(); }));
    menu().quitItem()->trigger();
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(settleUntil([&] { return quits == 1; }));
    EXPECT_TRUE(store().isTerminating());
    EXPECT_FALSE(store().isRecording());
    EXPECT_EQ(doubles->recorder->stops, 1);
    EXPECT_EQ(doubles->desktop->stops, 1);
    menu().quitItem()->trigger(); // the coordinator is ready: the next request quits at once, once
    settle();
    EXPECT_EQ(quits, 1);
}

// Changes waiting in memory for the keyring would be lost by quitting: a quit the user asks for first warns
// and quits only on "Quit Anyway"; a termination signal does not wait for an answer.
TEST_F(TrayMenuTest, QuittingWithChangesThatWaitForTheKeyringWarnsFirst) {
    start();
    store().enableTranscriptEncryption();
    ASSERT_TRUE(settleSaves());
    ASSERT_TRUE(store().transcriptEncryptionEnabled());
    doubles->secrets->failLookups(platform::secret_status::kNotAvailable);
    store().updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
    EXPECT_TRUE(store().saveLibrary()) << "handed to the writer, which fails";
    ASSERT_TRUE(settleSaves());
    ASSERT_TRUE(store().unsavedLibrary().has_value());
    settle();

    menu().quitItem()->trigger();
    settle();
    QMessageBox* warning = application->quit().unsavedChangesWarning();
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), QStringLiteral("Quit without your latest changes?"));
    EXPECT_FALSE(store().isTerminating());
    menu().quitItem()->trigger(); // a second request while it is open shows the same warning
    settle();
    EXPECT_EQ(application->quit().unsavedChangesWarning(), warning);

    warning->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_EQ(application->quit().unsavedChangesWarning(), nullptr);
    EXPECT_FALSE(store().isTerminating());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(store().unsavedLibrary().has_value()) << "cancelling keeps the changes waiting";

    menu().quitItem()->trigger();
    settle();
    warning = application->quit().unsavedChangesWarning();
    ASSERT_NE(warning, nullptr);
    QAbstractButton* quitAnyway = nullptr;
    for (QAbstractButton* button : warning->buttons()) {
        if (button->text() == QStringLiteral("Quit Anyway"))
            quitAnyway = button;
    }
    ASSERT_NE(quitAnyway, nullptr);
    quitAnyway->click();
    ASSERT_TRUE(settleUntil([&] { return quits == 1; }));
    doubles->secrets->failLookups(platform::secret_status::kSuccess);
}

TEST_F(TrayMenuTest, ATerminationSignalQuitsWithoutAskingAboutUnsavedChanges) {
    start();
    store().enableTranscriptEncryption();
    ASSERT_TRUE(settleSaves());
    doubles->secrets->failLookups(platform::secret_status::kNotAvailable);
    store().updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
    EXPECT_TRUE(store().saveLibrary());
    ASSERT_TRUE(settleSaves());
    ASSERT_TRUE(store().unsavedLibrary().has_value());
    application->quit().terminationSignal(SIGTERM);
    EXPECT_EQ(application->quit().unsavedChangesWarning(), nullptr);
    ASSERT_TRUE(settleUntil([&] { return quits == 1; }));
    doubles->secrets->failLookups(platform::secret_status::kSuccess);
}

TEST_F(TrayMenuTest, ASecondTerminationSignalQuitsAtOnce) {
    start();
    // A processing task that takes its time keeps the cleanup running.
    doubles->processing.state().defaultDuration = std::chrono::hours(1);
    const auto file = dir / "a.wav";
    testing_support::writeFile(file, "audio");
    store().process({.audio = file});
    ASSERT_TRUE(store().isProcessing());
    doubles->processing.state().defaultDuration = std::chrono::hours(1);
    application->quit().terminationSignal(SIGTERM);
    settle();
    EXPECT_TRUE(store().isTerminating());
    application->quit().terminationSignal(SIGTERM);
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace vellorquin::ui
