#include "app/ui/settings/configuration_view.h"
#include "app/ui/settings/privacy_storage_card.h"
#include "app/ui/settings/recording_output_card.h"
#include "app/ui/settings/shared_configuration_card.h"
#include "app/ui/shell/page_test_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace vellorquin::ui {
namespace {

// The sync, automation, export, import and launch-at-login controls of the Configuration page over the
// store's real operations, with the configuration sync, automation and login item doubles.
class ConfigurationExchangeTest : public PageTest {
protected:
    ConfigurationView& page() { return show<ConfigurationView>(SidebarPage::configuration); }
    SharedConfigurationCard& shared() { return *page().sharedConfiguration(); }
    ConfigurationView& pageWithFolder(bool automatic = false) {
        start();
        store().updateLibrary([&](LibraryState& l) {
            l.settings.configSyncFolder = (dir / "Shared").string();
            l.settings.autoSyncConfiguration = automatic;
        });
        saveNow();
        return page();
    }
    // A configuration from another computer: one more vocabulary entry and its own microphone.
    LibraryState otherComputer() {
        LibraryState other = store().library();
        other.history.clear();
        other.vocabulary.push_back({platform::Uuid::random(), "Corvenna", ""});
        other.settings.inputDeviceUID = "their-microphone";
        return other;
    }
    std::vector<std::filesystem::path> backups() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(library()))
            if (entry.path().filename().string().starts_with("configuration-before-pull-"))
                found.push_back(entry.path());
        return found;
    }
};

TEST_F(ConfigurationExchangeTest, WithoutAFolderOnlyChooseFolderIsOffered) {
    start();
    SharedConfigurationCard& card = shared();
    EXPECT_EQ(card.folderLine()->text(), QStringLiteral("No folder selected"));
    EXPECT_TRUE(card.chooseFolderButton()->isEnabled());
    EXPECT_FALSE(card.pushButton()->isEnabled());
    EXPECT_FALSE(card.pullButton()->isEnabled());
    EXPECT_FALSE(card.enableSyncButton()->isEnabled());
    EXPECT_TRUE(card.stopSyncButton()->isHidden());
    EXPECT_EQ(card.statusLine()->text(),
              QStringLiteral("Choose a shared folder to exchange configuration snapshots."));
    EXPECT_EQ(card.pushButton()->text(), QStringLiteral("Push this computer's configuration"));
}

TEST_F(ConfigurationExchangeTest, ChoosingAFolderShowsItAndTheFolderStatus) {
    start();
    SharedConfigurationCard& card = shared();
    card.chooseFolderButton()->click(); // cancelled
    settle();
    EXPECT_EQ(card.folderLine()->text(), QStringLiteral("No folder selected"));
    doubles->fileChooser->answerOpen(dir / "Shared");
    card.chooseFolderButton()->click();
    finishSaves();
    EXPECT_EQ(card.folderLine()->text(), QString::fromStdString((dir / "Shared").string()));
    EXPECT_EQ(card.statusLine()->text(),
              QStringLiteral("Folder is empty. Push to publish this computer's configuration."));
    EXPECT_TRUE(card.pushButton()->isEnabled());
    EXPECT_TRUE(card.pullButton()->isEnabled());
    EXPECT_TRUE(card.enableSyncButton()->isEnabled());
    EXPECT_EQ(savedLibrary()->settings.configSyncFolder, (dir / "Shared").string());
}

TEST_F(ConfigurationExchangeTest, WithAutomaticSyncOnOnlyStopIsShownAndPushAndPullAreDisabled) {
    pageWithFolder(true);
    SharedConfigurationCard& card = shared();
    EXPECT_FALSE(card.stopSyncButton()->isHidden());
    EXPECT_TRUE(card.enableSyncButton()->isHidden());
    EXPECT_FALSE(card.pushButton()->isEnabled());
    EXPECT_FALSE(card.pullButton()->isEnabled());
    card.stopSyncButton()->click();
    finishSaves();
    EXPECT_EQ(card.statusLine()->text(), QStringLiteral("Automatic configuration sync is off"));
    EXPECT_TRUE(card.stopSyncButton()->isHidden());
    EXPECT_FALSE(card.enableSyncButton()->isHidden());
    EXPECT_FALSE(savedLibrary()->settings.autoSyncConfiguration);
}

TEST_F(ConfigurationExchangeTest, WhileACaptureRunsPullAndTheSyncMenuAreDisabledAndPushIsNot) {
    pageWithFolder();
    store().setIsRecording(true);
    settle();
    SharedConfigurationCard& card = shared();
    EXPECT_TRUE(card.pushButton()->isEnabled());
    EXPECT_FALSE(card.pullButton()->isEnabled());
    EXPECT_FALSE(card.enableSyncButton()->isEnabled());
    EXPECT_TRUE(card.chooseFolderButton()->isEnabled());
}

TEST_F(ConfigurationExchangeTest, TheSyncMenuStartsFromTheChosenSource) {
    pageWithFolder();
    SharedConfigurationCard& card = shared();
    EXPECT_EQ(card.startWithThisComputer()->text(),
              QStringLiteral("Start with this computer's configuration"));
    EXPECT_EQ(card.startWithShared()->text(), QStringLiteral("Start with the shared configuration"));
    EXPECT_EQ(card.resumeBaseline()->text(), QStringLiteral("Resume previous sync baseline"));
    card.startWithShared()->trigger();
    settle();
    EXPECT_EQ(doubles->configSync->startedWith, ConfigurationSyncService::InitialChoice::shared);
}

TEST_F(ConfigurationExchangeTest, PullAsksFirstThenRefusesUnsavedEditsThenAppliesWithABackup) {
    pageWithFolder();
    doubles->configSync->sharedLibrary = otherComputer();
    SharedConfigurationCard& card = shared();

    card.pullButton()->click();
    ASSERT_NE(card.pullDialog(), nullptr);
    EXPECT_EQ(card.pullDialog()->text(), QStringLiteral("Apply the folder configuration?"));
    EXPECT_EQ(card.pullDialog()->defaultButton(), card.pullDialog()->button(QMessageBox::Cancel));
    card.pullDialog()->reject(); // dismissed
    settle();
    EXPECT_EQ(store().library().vocabulary.size(), 0u);
    EXPECT_TRUE(backups().empty());

    const auto confirm = [&] {
        card.pullButton()->click();
        for (QAbstractButton* button : card.pullDialog()->buttons())
            if (button->text() == QStringLiteral("Pull configuration"))
                button->click();
        settle();
    };
    page().recordingOutput()->autoPasteToggle()->click(); // an unsaved edit
    settle();
    confirm();
    EXPECT_EQ(store().error(),
              "Save your local configuration edits before applying shared configuration. Automatic "
              "sync will retry after Save.");
    EXPECT_EQ(card.statusLine()->text().toStdString(), *store().error());
    EXPECT_TRUE(store().library().vocabulary.empty()) << "nothing replaced";
    EXPECT_TRUE(backups().empty());

    page().saveButton()->click();
    ASSERT_TRUE(settleSaves());
    confirm();
    ASSERT_TRUE(settleSaves());
    EXPECT_EQ(store().library().vocabulary.size(), 1u);
    EXPECT_EQ(store().library().settings.inputDeviceUID, "") << "this computer's microphone stays";
    EXPECT_EQ(
        card.statusLine()->text(),
        QStringLiteral("Shared configuration applied. Previous configuration backed up in local storage."));
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(std::filesystem::status(backups()[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ConfigurationExchangeTest, TheAutomationSwitchChangesNothingUntilSaveSettings) {
    start();
    QCheckBox* toggle = page().localAutomation()->automationToggle();
    EXPECT_EQ(toggle->text(), QStringLiteral("Allow same-user automation commands"));
    const int starts = doubles->automation->starts;
    toggle->click();
    settle();
    EXPECT_TRUE(store().editedSettings().automationEnabled);
    EXPECT_EQ(doubles->automation->starts, starts);
    EXPECT_FALSE(doubles->automation->running);
    page().saveButton()->click();
    ASSERT_TRUE(settleSaves());
    EXPECT_TRUE(doubles->automation->running);
    EXPECT_TRUE(savedLibrary()->settings.automationEnabled);
}

TEST_F(ConfigurationExchangeTest, LaunchAtLoginRegistersAtOnceAndTheCaptionSaysWhatTheLoginItemReports) {
    start();
    RecordingOutputCard& card = *page().recordingOutput();
    EXPECT_EQ(card.loginStatusText()->text(), QStringLiteral("Launch at login is off"));
    card.launchAtLoginToggle()->click();
    settle();
    EXPECT_EQ(doubles->loginItems->requests, std::vector<bool>{true});
    EXPECT_TRUE(card.launchAtLoginToggle()->isChecked());
    EXPECT_TRUE(savedLibrary()->settings.launchAtLogin);
    EXPECT_EQ(card.loginStatusText()->text(), QStringLiteral("Launch at login is enabled"));

    doubles->loginItems->failure = "Lumaret registers itself for login only when it is installed.";
    doubles->loginItems->reported = LoginItemService::Status::notFound;
    card.launchAtLoginToggle()->click();
    settle();
    EXPECT_EQ(store().error(), "Lumaret registers itself for login only when it is installed.");
    EXPECT_TRUE(card.launchAtLoginToggle()->isChecked()) << "the stored value stays";
    EXPECT_EQ(card.loginStatusText()->text(),
              QStringLiteral("Install Lumaret in your applications menu to enable launch at login"));
}

TEST_F(ConfigurationExchangeTest, ExportWritesNoKeyAndImportKeepsHistoryAndThisComputersSettings) {
    start();
    ProviderConnection connection;
    connection.name = "Speech";
    connection.kind = "speech";
    connection.endpoint = "https://speech.example.com/v1/audio";
    connection.model = "m";
    Transcript entry;
    entry.raw = "my own words";
    store().updateLibrary([&](LibraryState& l) {
        l.connections = {connection};
        l.history = {entry};
        l.settings.inputDeviceUID = "my-microphone";
    });
    saveNow();
    store().saveConnection(connection, "sk-never-exported");
    store().setSpeechKey("sk-default-never-exported");
    PrivacyStorageCard& card = *page().privacyStorage();

    doubles->fileChooser->answerSave(dir / "export.json");
    card.exportButton()->click();
    settle();
    const std::string exported = testing_support::readFile(dir / "export.json");
    EXPECT_EQ(exported.find("sk-never-exported"), std::string::npos);
    EXPECT_EQ(exported.find("sk-default-never-exported"), std::string::npos);
    EXPECT_EQ(exported.find("my own words"), std::string::npos);

    LibraryState other = otherComputer();
    testing_support::writeFile(dir / "other.json", other.encoded());
    doubles->fileChooser->answerOpen(dir / "other.json");
    card.importButton()->click();
    ASSERT_TRUE(settleSaves());
    EXPECT_EQ(store().status(), "Configuration imported \u00b7 local privacy and device settings preserved");
    const LibraryState saved = *savedLibrary();
    EXPECT_EQ(saved.vocabulary.size(), 1u);
    EXPECT_EQ(saved.history.size(), 1u);
    EXPECT_EQ(saved.settings.inputDeviceUID, "my-microphone");
    EXPECT_EQ(backups().size(), 1u);

    doubles->fileChooser->answerOpen(dir.path()); // a folder
    card.importButton()->click();
    settle();
    EXPECT_EQ(store().error(), "Choose a configuration file no larger than 5 MB.");
    EXPECT_EQ(backups().size(), 1u) << "no backup for a refusal";
}

TEST_F(ConfigurationExchangeTest, AnUnwritableExportTargetReportsAndWritesNothing) {
    start();
    testing_support::writeFile(dir / "a-file", "x");
    doubles->fileChooser->answerSave(dir / "a-file" / "export.json");
    page().privacyStorage()->exportButton()->click();
    settle();
    EXPECT_TRUE(store().error().has_value());
    EXPECT_EQ(testing_support::readFile(dir / "a-file"), "x");
}

TEST_F(ConfigurationExchangeTest, TheProgramLeavesOutBothCardsUntilItHasTheirServices) {
    start();
    PageContext program = application->pageContext();
    program.hideSyncAndAutomation = true;
    ConfigurationView view(program);
    EXPECT_EQ(view.sharedConfiguration(), nullptr);
    EXPECT_EQ(view.localAutomation(), nullptr);
}

} // namespace
} // namespace vellorquin::ui
