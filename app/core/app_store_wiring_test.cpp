#include "app/core/app_store_fixture.h"
#include "app/library/provider_credential_identity.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

class AppStoreWiring : public AppStoreFixture {
protected:
    doubles::FakeDesktopIntegration& desktop() { return *doubles->desktop; }
    const DictationMode& secondMode() const { return store->library().modes.at(1); }
};

TEST_F(AppStoreWiring, EachDesktopCallbackReachesItsStoreOperation) {
    start();
    EXPECT_EQ(desktop().configurations, 1);

    desktop().onToggle();
    queue.runUntilIdle();
    ASSERT_TRUE(store->isRecording());
    EXPECT_EQ(store->recordingMode()->id, store->selectedMode().id);
    desktop().onCancel();
    queue.runUntilIdle();
    EXPECT_FALSE(store->isRecording());
    EXPECT_EQ(doubles->recorder->cancels, 1);

    desktop().onShowModeSwitcher();
    EXPECT_TRUE(doubles->modeSwitcher->visible);

    desktop().onWorkflow();
    queue.runUntilIdle();
    EXPECT_TRUE(store->isRecording());
    EXPECT_TRUE(store->commandRecording());
    desktop().onCancel();
    queue.runUntilIdle();

    desktop().onModeShortcut(secondMode().id);
    queue.runUntilIdle();
    ASSERT_TRUE(store->isRecording());
    EXPECT_EQ(store->recordingMode()->id, secondMode().id);
}

TEST_F(AppStoreWiring, AHoldBelongsToTheInputThatStartedIt) {
    start();
    desktop().onHoldStart();
    queue.runUntilIdle();
    ASSERT_TRUE(store->isRecording());
    desktop().onMouseHoldStart(); // busy: ignored
    desktop().onMouseHoldEnd();   // not the owner
    queue.runUntilIdle();
    EXPECT_TRUE(store->isRecording());
    desktop().onHoldEnd();
    queue.runUntilIdle();
    EXPECT_FALSE(store->isRecording());
    EXPECT_EQ(doubles->recorder->stops, 1);
}

TEST_F(AppStoreWiring, ReleasingAHoldWhileTheCaptureStartsCancelsIt) {
    start();
    doubles->recorder->startDelay = std::chrono::seconds(3);
    desktop().onMouseHoldStart();
    ASSERT_TRUE(store->isStarting());
    desktop().onMouseHoldEnd();
    EXPECT_EQ(store->status(), AppStore::kCancelledStatus);
    queue.runUntilIdle(true);
    EXPECT_FALSE(store->isRecording());
    EXPECT_EQ(doubles->recorder->stops, 0);
}

TEST_F(AppStoreWiring, AModeShortcutForAnUnknownModeDoesNothingAndAnEmptySelectionRecords) {
    LibraryState library;
    library.settings.captureSelectedText = true;
    storeLibrary(library);
    start();
    desktop().onModeShortcut(platform::Uuid::random());
    queue.runUntilIdle();
    EXPECT_EQ(desktop().targetCaptures, 0);
    EXPECT_FALSE(store->busy());

    // The desktop found no selected text: the shortcut records with its mode.
    desktop().onModeShortcut(secondMode().id);
    queue.runUntilIdle();
    ASSERT_TRUE(store->isRecording());
    EXPECT_EQ(store->recordingMode()->id, secondMode().id);
}

TEST_F(AppStoreWiring, WithoutTheDesktopNothingIsRegisteredButKeysStillLoad) {
    const std::string account =
        "default-speech-" + ProviderCredentialIdentity::originHash(AppSettings{}.speechEndpoint);
    keychain.save("saved key", account);
    AppStore::Options options = this->options();
    options.startDesktop = false;
    start(options);
    EXPECT_EQ(store->speechKey(), "saved key");
    EXPECT_EQ(desktop().configurations, 0);
    ASSERT_NE(doubles->automation, nullptr);
    EXPECT_EQ(doubles->automation->starts, 0);
    EXPECT_EQ(doubles->automation->root, root());
    ASSERT_NE(desktop().onToggle, nullptr);
}

TEST_F(AppStoreWiring, AutomationStartsOnlyWithTheDesktopAndItsSetting) {
    struct Case {
        bool desktop;
        bool setting;
        int starts;
        int stops;
    } cases[] = {{true, true, 1, 0}, {true, false, 0, 1}, {false, true, 0, 0}, {false, false, 0, 0}};
    for (const auto& c : cases) {
        LibraryState library;
        library.settings.automationEnabled = c.setting;
        storeLibrary(library);
        AppStore::Options options = this->options();
        options.startDesktop = c.desktop;
        start(options);
        EXPECT_EQ(doubles->automation->starts, c.starts) << c.desktop << c.setting;
        EXPECT_EQ(doubles->automation->stops, c.stops) << c.desktop << c.setting;
    }
}

TEST_F(AppStoreWiring, AutomaticSyncResumesAtLaunchAndAMissingBaselineTurnsItOff) {
    LibraryState library;
    library.settings.configSyncFolder = (dir / "Shared").string();
    library.settings.autoSyncConfiguration = true;
    storeLibrary(library);
    AppStore::Options options = this->options();
    options.startDesktop = false;
    start(options);
    EXPECT_FALSE(doubles->configSync->startedWith.has_value()) << "no desktop: no automatic sync";

    start();
    EXPECT_EQ(doubles->configSync->startedWith, ConfigurationSyncService::InitialChoice::resume);
    EXPECT_EQ(doubles->configSync->startedFolder, dir / "Shared");
    EXPECT_TRUE(savedLibrary().settings.autoSyncConfiguration);

    store.reset();
    doubles = makeDoubles();
    doubles->secrets = secrets;
    const std::string missing =
        "Choose whether this computer or the shared configuration should initialize automatic sync.";
    AppStore::Services services = doubles->services();
    // The next store's sync service has no baseline for the folder.
    auto makeSync = std::move(services.makeConfigSync);
    services.makeConfigSync = [&, makeSync](const FolderInLibrary& directory) {
        auto made = makeSync(directory);
        doubles->configSync->failure = missing;
        return made;
    };
    store = std::make_unique<AppStore>(queue, std::move(services), this->options());
    queue.runUntilIdle();
    EXPECT_FALSE(store->library().settings.autoSyncConfiguration);
    EXPECT_FALSE(savedLibrary().settings.autoSyncConfiguration);
    EXPECT_EQ(store->syncStatus(), "Automatic sync needs an initial source: " + missing);
}

TEST_F(AppStoreWiring, AnInvalidStoredShortcutDoesNotStopStartUp) {
    desktop().shortcutError = "Toggle recording: choose a supported key with Control, Option, or Command.";
    start();
    EXPECT_EQ(desktop().configurations, 1);
    EXPECT_NE(doubles->automation, nullptr);
    EXPECT_EQ(store->desktop().hotKeyError(), desktop().shortcutError);
}

} // namespace
} // namespace vellorquin
