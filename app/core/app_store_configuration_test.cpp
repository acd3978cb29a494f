#include "app/core/app_store_fixture.h"
#include "app/sync/shared_folder_configuration_sync.h"
#include "platform/date_text.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellorquin {
namespace {

using testing_support::readFile;
using testing_support::writeFile;
using InitialChoice = ConfigurationSyncService::InitialChoice;
using PushResult = ConfigurationSyncService::PushResult;

class AppStoreConfiguration : public AppStoreFixture {
protected:
    std::filesystem::path shared() const { return dir / "Shared"; }
    doubles::FakeConfigurationSync& sync() { return *doubles->configSync; }
    platform::ScriptedFileChooser& chooser() { return *doubles->fileChooser; }

    // A store whose saved library already names the shared folder.
    AppStore& startWithFolder(LibraryState library = {}) {
        library.settings.configSyncFolder = shared().string();
        storeLibrary(library);
        return start();
    }

    std::vector<std::filesystem::path> backups() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(root()))
            if (entry.path().filename().string().starts_with("configuration-before-pull-"))
                found.push_back(entry.path());
        return found;
    }

    // A configuration from another computer: other vocabulary, its own machine-local settings and history.
    static LibraryState otherComputer() {
        LibraryState library;
        library.vocabulary = {VocabularyEntry{*platform::Uuid::parse("0F6B1C3E-8D52-4E0A-9A77-2B1D5C9E4F10"),
                                              "Lumaret", "Lumaret"}};
        library.settings.inputDeviceUID = "their-microphone";
        library.settings.localModel = "/their/model.bin";
        library.settings.retentionDays = 3;
        library.settings.language = "fr";
        Transcript entry;
        entry.raw = "their words";
        library.history = {entry};
        return library;
    }
};

TEST_F(AppStoreConfiguration, ChoosingAFolderInspectsItAndSavesItWithAutomaticSyncOff) {
    LibraryState saved;
    saved.settings.autoSyncConfiguration = true;
    storeLibrary(saved);
    AppStore& s = start();
    sync().running = true;

    chooser().answerOpen(std::nullopt); // cancelled: nothing happens
    s.chooseSyncFolder();
    EXPECT_TRUE(sync().running);
    ASSERT_EQ(chooser().openRequests().size(), 1u);
    EXPECT_FALSE(chooser().openRequests()[0].canChooseFiles);
    EXPECT_TRUE(chooser().openRequests()[0].canChooseDirectories);
    EXPECT_TRUE(chooser().openRequests()[0].canCreateDirectories);

    sync().failure = "The shared configuration has no modes.";
    chooser().answerOpen(shared());
    s.chooseSyncFolder();
    EXPECT_EQ(s.error(), "The shared configuration has no modes.");
    EXPECT_TRUE(sync().running);
    EXPECT_TRUE(savedLibrary().settings.configSyncFolder.empty());

    sync().failure.reset();
    chooser().answerOpen(shared());
    s.chooseSyncFolder();
    EXPECT_FALSE(sync().running);
    EXPECT_EQ(savedLibrary().settings.configSyncFolder, shared().string());
    EXPECT_FALSE(savedLibrary().settings.autoSyncConfiguration);
    EXPECT_EQ(s.syncStatus(), "Folder is empty. Push to publish this computer's configuration.");

    sync().sharedSnapshot = ConfigurationSyncService::Snapshot{};
    sync().sharedSnapshot->savedAt = platform::Date{800'000'000};
    chooser().answerOpen(shared());
    s.chooseSyncFolder();
    queue.runUntilIdle(); // said once the folder is kept
    EXPECT_EQ(s.syncStatus(), "Folder snapshot from " +
                                  platform::abbreviatedDateTime(platform::Date{800'000'000}) +
                                  ". Pull to apply it, or Push to publish this computer's configuration.");
}

TEST_F(AppStoreConfiguration, PushReportsThePublishOrTheConflictCopy) {
    AppStore& s = start();
    s.pushConfiguration(); // no folder: nothing
    EXPECT_TRUE(sync().pushed.empty());

    startWithFolder();
    store->updateLibrary([](LibraryState& l) { l.settings.language = "de"; }); // unsaved edits are published
    store->pushConfiguration();
    ASSERT_EQ(sync().pushed.size(), 1u);
    EXPECT_EQ(sync().pushed[0].settings.language, "de");
    EXPECT_TRUE(store->syncStatus().starts_with("Configuration published at "));

    sync().pushResult = PushResult{PushResult::Kind::conflict, shared() / "Vellorquin-local-conflict-A.json"};
    store->pushConfiguration();
    EXPECT_EQ(
        store->syncStatus(),
        "The shared file changed or has not been reviewed this session. This computer's configuration was "
        "saved as Vellorquin-local-conflict-A.json. Reselect the folder to review its current snapshot "
        "before pushing again, or Pull it.");

    sync().failure = "The configuration exceeds the 5 MB sync limit. Reduce large snippets or instructions "
                     "before publishing.";
    store->pushConfiguration();
    EXPECT_EQ(store->error(), sync().failure);
    EXPECT_EQ(store->syncStatus(), sync().failure) << "the status follows the failed push";
}

TEST_F(AppStoreConfiguration, PullMergesAppliesAndBacksUpThePreviousConfiguration) {
    LibraryState mine;
    mine.settings.inputDeviceUID = "my-microphone";
    mine.settings.retentionDays = 9;
    Transcript entry;
    entry.raw = "my words";
    mine.history = {entry};
    AppStore& s = startWithFolder(mine);
    sync().sharedLibrary = otherComputer();

    s.pullConfiguration();
    EXPECT_NE(s.syncStatus(),
              "Shared configuration applied. Previous configuration backed up in local storage.")
        << "said once the save has happened";
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(s.syncStatus(),
              "Shared configuration applied. Previous configuration backed up in local storage.");
    const LibraryState saved = savedLibrary();
    EXPECT_EQ(saved.vocabulary, otherComputer().vocabulary);
    EXPECT_EQ(saved.settings.language, "fr");
    EXPECT_EQ(saved.settings.inputDeviceUID, "my-microphone");
    EXPECT_EQ(saved.settings.retentionDays, 9);
    EXPECT_EQ(saved.settings.configSyncFolder, shared().string());
    ASSERT_EQ(saved.history.size(), 1u);
    EXPECT_EQ(saved.history[0].raw, "my words");
    EXPECT_EQ(s.library(), saved);

    const auto made = backups();
    ASSERT_EQ(made.size(), 1u);
    const std::string id =
        made[0].stem().string().substr(std::string_view("configuration-before-pull-").size());
    ASSERT_TRUE(platform::Uuid::parse(id).has_value());
    EXPECT_EQ(id, platform::Uuid::parse(id)->string()) << "upper-case";
    struct stat st {};
    ASSERT_EQ(::stat(made[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const LibraryState before = LibraryState::decode(readFile(made[0]));
    EXPECT_TRUE(before.history.empty());
    EXPECT_TRUE(before.vocabulary.empty());
    EXPECT_EQ(doubles->desktop->configurations, 2); // start-up and the apply
}

TEST_F(AppStoreConfiguration, AnApplyIsRefusedWithUnsavedEditsWhileBusyAndForInvalidConfigurations) {
    AppStore& s = startWithFolder();

    // Unsaved history alone does not block.
    Transcript entry;
    entry.raw = "new words";
    s.updateLibrary([&](LibraryState& l) { l.history.insert(l.history.begin(), entry); });
    sync().sharedLibrary = otherComputer();
    s.pullConfiguration();
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_EQ(backups().size(), 1u);

    struct Case {
        const char* what;
        std::function<void(LibraryState& local, LibraryState& shared)> arrange;
        std::string message;
    } cases[] = {
        {"an unsaved setting", [](LibraryState& local, LibraryState&) { local.settings.language = "it"; },
         "Save your local configuration edits before applying shared configuration. Automatic sync will "
         "retry "
         "after Save."},
        {"no modes", [](LibraryState&, LibraryState& shared) { shared.modes.clear(); },
         "The configuration has no modes."},
        {"two modes with one id",
         [](LibraryState&, LibraryState& shared) { shared.modes[1].id = shared.modes[0].id; },
         "The configuration contains duplicate mode or provider identities."},
        {"a shared file that cannot be read",
         [&](LibraryState&, LibraryState&) {
             sync().failure = "The shared configuration file is larger than 5 MB.";
         },
         "The shared configuration file is larger than 5 MB."},
        {"two connections with one id",
         [](LibraryState&, LibraryState& shared) {
             ProviderConnection connection;
             shared.connections = {connection, connection};
         },
         "The configuration contains duplicate mode or provider identities."},
        {"a mode takes the toggle shortcut",
         [](LibraryState&, LibraryState& shared) {
             shared.modes[1].shortcut = shared.settings.toggleShortcut;
         },
         "Clean and Toggle recording use the same shortcut (Ctrl+Alt+Space)."},
    };
    for (const auto& c : cases) {
        const LibraryState before = s.library();
        LibraryState local = s.library();
        LibraryState incoming = otherComputer();
        c.arrange(local, incoming);
        s.setLibrary(local);
        sync().sharedLibrary = incoming;
        s.setError(std::nullopt);
        s.pullConfiguration();
        sync().failure.reset();
        EXPECT_EQ(s.error(), c.message) << c.what;
        EXPECT_EQ(s.syncStatus(), c.message) << c.what;
        EXPECT_EQ(s.library(), local) << c.what;
        EXPECT_EQ(backups().size(), 1u) << c.what << ": no backup for a refusal";
        s.setLibrary(before);
    }

    s.setIsProcessing(true); // busy: a pull does nothing at all
    s.setError(std::nullopt);
    s.pullConfiguration();
    EXPECT_EQ(s.error(), std::nullopt);
    s.setIsProcessing(false);
}

TEST_F(AppStoreConfiguration, AFailedSaveKeepsTheLibraryAndTheBackup) {
    AppStore& s = startWithFolder();
    const LibraryState before = s.library();
    AppStoreTestPeer::setLibraryWritable(s, false);
    sync().sharedLibrary = otherComputer();
    s.pullConfiguration();
    EXPECT_TRUE(s.error()->starts_with("Saving is disabled to protect the existing library."));
    EXPECT_EQ(s.library(), before);
    EXPECT_EQ(backups().size(), 1u);
}

// A configuration pulled or imported whose save fails while a phrase and a setting are changed and saved
// meanwhile. Kept to be saved again (the keyring locked), the configuration stays with the other edit, in
// memory and in the document later saves start from, and the keyring's retry writes both. Failed for good,
// the configuration alone is taken back, the other edit stays, and no later save writes the configuration.
TEST_F(AppStoreConfiguration, AFailedApplyIsKeptForTheRetryOrTakesBackItsOwnChangeAlone) {
    LibraryState mine;
    mine.settings.configSyncFolder = shared().string();
    mine.vocabulary = {{platform::Uuid::random(), "Corvenna", "Corvenna"},
                       {platform::Uuid::random(), "kubectl", ""}};
    mine.snippets = {{platform::Uuid::random(), "sig", "Best regards"}};
    ProviderConnection connection;
    connection.name = "Mine";
    mine.connections = {connection};
    mine.selectedModeID = mine.modes[1].id;
    Transcript entry;
    entry.raw = "my words";
    mine.history = {entry};

    LibraryState theirs = otherComputer(); // another vocabulary and language
    std::reverse(theirs.modes.begin(), theirs.modes.end());
    theirs.selectedModeID = theirs.modes[0].id;
    theirs.snippets.clear();
    connection.name = "Theirs";
    theirs.connections = {connection};
    theirs.workflows = {VoiceWorkflow{}};

    const VocabularyEntry phrase{platform::Uuid::random(), "meanwhile", ""};
    const auto meanwhile = [&](LibraryState& library) {
        library.vocabulary.push_back(phrase);
        library.settings.appearance = "dark";
    };
    const auto pull = [&](AppStore& s) {
        sync().sharedLibrary = theirs;
        s.pullConfiguration();
    };

    struct Case {
        const char* caller;
        bool editSaved;
        std::function<void(AppStore&)> apply;
        std::function<std::string(AppStore&)> told; // where the caller says what became of the configuration
        std::string said;
    } cases[] = {
        {"a pull, the edit saved", true, pull, [](AppStore& s) { return s.syncStatus(); },
         "Shared configuration applied. Previous configuration backed up in local storage."},
        {"an import, both saves failing", false,
         [&](AppStore& s) {
             writeFile(dir / "theirs.json", theirs.encoded());
             chooser().answerOpen(dir / "theirs.json");
             s.importConfiguration();
         },
         [](AppStore& s) { return s.status(); }, "Changes not saved: the keyring is unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        AppStore& s = startEncrypted(mine);
        std::optional<bool> editSaved;
        LibraryState expected; // the configuration applied, with the edit made meanwhile
        failFirstOfTwoSaves([&] { c.apply(s); },
                            [&] {
                                ASSERT_EQ(s.library().vocabulary, theirs.vocabulary) << "applied at once";
                                s.updateLibrary(meanwhile);
                                expected = s.library();
                                ASSERT_TRUE(s.saveLibrary([&](bool saved) { editSaved = saved; }));
                            },
                            c.editSaved);
        ASSERT_TRUE(s.error());
        EXPECT_TRUE(s.error()->starts_with("Could not save your changes: ")) << *s.error();
        EXPECT_EQ(c.told(s), c.said);
        EXPECT_EQ(editSaved, c.editSaved);
        EXPECT_EQ(s.library().encoded(), expected.encoded());
        EXPECT_EQ(s.latestSavedLibrary().encoded(), expected.encoded());

        secrets->failLookups(platform::secret_status::kSuccess);
        queue.advance(AppStore::kSaveRetryInterval); // the retry of a save kept for the keyring
        EXPECT_EQ(savedLibrary().encoded(), expected.encoded());
        EXPECT_EQ(s.library().encoded(), expected.encoded());
        EXPECT_EQ(s.status(), "Your changes are saved");
    }

    SCOPED_TRACE("a pull whose save fails for good");
    store.reset();
    std::filesystem::remove_all(root());
    storeLibrary(mine);
    AppStore& s = start();
    breakWriting();
    pull(s);
    s.updateLibrary(meanwhile);
    ASSERT_TRUE(s.saveLibrary());
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_TRUE(s.syncStatus().starts_with("Could not save your changes: ")) << s.syncStatus();
    LibraryState unapplied = mine;
    meanwhile(unapplied);
    EXPECT_EQ(s.library().encoded(), unapplied.encoded());
    EXPECT_EQ(s.latestSavedLibrary().encoded(), unapplied.encoded());
    repairWriting();
    ASSERT_TRUE(s.saveLibrary());
    EXPECT_EQ(savedLibrary().encoded(), unapplied.encoded());
}

TEST_F(AppStoreConfiguration, ImportTakesFilesUpToFiveMillionBytesAndKeepsThisComputersSettings) {
    LibraryState mine;
    mine.settings.inputDeviceUID = "my-microphone";
    mine.settings.automationEnabled = true;
    mine.settings.launchAtLogin = true;
    Transcript entry;
    entry.raw = "my words";
    mine.history = {entry};
    storeLibrary(mine);
    AppStore& s = start();

    std::string document = otherComputer().encoded();
    const auto exact = dir / "exact.json";
    writeFile(exact, document + std::string(5'000'000 - document.size(), ' '));
    const auto over = dir / "over.json";
    writeFile(over, document + std::string(5'000'001 - document.size(), ' '));
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto bad = dir / "bad.json";
    writeFile(bad, "{\"modes\": [");

    struct Refusal {
        std::filesystem::path file;
        std::string message;
    } refusals[] = {
        {over, "Choose a configuration file no larger than 5 MB."},
        {dir.path(), "Choose a configuration file no larger than 5 MB."},
        {fifo, "Choose a configuration file no larger than 5 MB."},
    };
    for (const auto& r : refusals) {
        s.setError(std::nullopt);
        chooser().answerOpen(r.file);
        s.importConfiguration();
        EXPECT_EQ(s.error(), r.message) << r.file;
        EXPECT_EQ(savedLibrary(), mine) << r.file;
    }
    s.setError(std::nullopt);
    chooser().answerOpen(bad);
    s.importConfiguration();
    EXPECT_TRUE(s.error().has_value());
    EXPECT_TRUE(backups().empty());

    chooser().answerOpen(exact);
    s.importConfiguration();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(s.status(), "Configuration imported \u00b7 local privacy and device settings preserved");
    const LibraryState saved = savedLibrary();
    EXPECT_EQ(saved.vocabulary, otherComputer().vocabulary);
    EXPECT_EQ(saved.settings.inputDeviceUID, "my-microphone");
    EXPECT_TRUE(saved.settings.automationEnabled);
    EXPECT_TRUE(saved.settings.launchAtLogin);
    EXPECT_EQ(saved.history, mine.history);
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_EQ(chooser().openRequests().back().allowedTypes, std::vector{platform::FileType::json});
}

TEST_F(AppStoreConfiguration, ExportWritesTheEditedLibraryWithoutHistoryOrKeys) {
    LibraryState mine;
    Transcript entry;
    entry.raw = "private words";
    mine.history = {entry};
    storeLibrary(mine);
    AppStore& s = start();
    s.setSpeechKey("sk-secret");
    s.updateLibrary([](LibraryState& l) { l.settings.language = "nl"; });

    s.exportConfiguration(); // cancelled
    ASSERT_EQ(chooser().saveRequests().size(), 1u);
    EXPECT_EQ(chooser().saveRequests()[0].proposedName, "Vellorquin-configuration.json");

    chooser().answerSave(dir / "export.json");
    s.exportConfiguration();
    const std::string text = readFile(dir / "export.json");
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(text.find("private words"), std::string::npos);
    const LibraryState exported = LibraryState::decode(text);
    EXPECT_EQ(exported.settings.language, "nl");
    EXPECT_TRUE(exported.history.empty());

    chooser().answerSave(dir / "missing" / "export.json");
    s.exportConfiguration();
    EXPECT_TRUE(s.error().has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(AppStoreConfiguration, StartingAndStoppingAutomaticSyncKeepTheSettingEqualToTheService) {
    AppStore& s = startWithFolder();
    s.updateLibrary([](LibraryState& l) { l.settings.language = "sv"; });
    s.startConfigurationSync(InitialChoice::thisMac);
    EXPECT_EQ(sync().startedWith, InitialChoice::thisMac);
    EXPECT_EQ(sync().startedFolder, shared());
    EXPECT_TRUE(savedLibrary().settings.autoSyncConfiguration);
    EXPECT_EQ(savedLibrary().settings.language, "sv") << "saved before publishing";
    EXPECT_EQ(sync().localState().settings.language, "sv");

    // Unsaved edits never reach automatic sync.
    s.updateLibrary([](LibraryState& l) { l.settings.language = "da"; });
    EXPECT_EQ(sync().localState().settings.language, "sv");
    s.saveLibrary();

    // A pause: the service stopped and reports it; the setting follows.
    sync().running = false;
    sync().onStatus("Automatic sync paused: shared settings changed.");
    EXPECT_EQ(s.syncStatus(), "Automatic sync paused: shared settings changed.");
    EXPECT_FALSE(savedLibrary().settings.autoSyncConfiguration);

    sync().failure =
        "Choose whether this computer or the shared configuration should initialize automatic sync.";
    s.startConfigurationSync(InitialChoice::resume);
    EXPECT_EQ(s.syncStatus(), "Automatic sync needs an initial source: " + *sync().failure);
    EXPECT_EQ(s.error(), sync().failure);
    EXPECT_FALSE(savedLibrary().settings.autoSyncConfiguration);

    sync().failure.reset();
    s.startConfigurationSync(InitialChoice::shared);
    EXPECT_TRUE(savedLibrary().settings.autoSyncConfiguration);
    // The service applies through the store's own checks.
    s.updateLibrary([](LibraryState& l) { l.settings.language = "pl"; });
    EXPECT_THROW(sync().applyRemote(otherComputer()), AppError);
    s.stopConfigurationSync();
    EXPECT_FALSE(sync().running);
    EXPECT_FALSE(savedLibrary().settings.autoSyncConfiguration);
    EXPECT_EQ(s.syncStatus(), "Automatic configuration sync is off");

    s.setIsProcessing(true);
    sync().startedWith.reset();
    s.startConfigurationSync(InitialChoice::thisMac);
    EXPECT_FALSE(sync().startedWith.has_value()) << "busy: nothing starts";
    s.setIsProcessing(false);
}

TEST_F(AppStoreConfiguration, LaunchAtLoginFollowsTheLoginItem) {
    AppStore& s = start();
    auto& items = *doubles->loginItems;
    s.setLaunchAtLogin(true);
    EXPECT_EQ(items.requests, std::vector<bool>{true});
    EXPECT_TRUE(savedLibrary().settings.launchAtLogin);
    EXPECT_EQ(s.status(), "Launch at login is enabled");
    s.setLaunchAtLogin(false);
    EXPECT_FALSE(savedLibrary().settings.launchAtLogin);
    EXPECT_EQ(s.status(), "Launch at login is off");

    items.failure =
        "Launch at login requires the packaged Lumaret. Open the app from your applications menu and "
        "try again.";
    s.setLaunchAtLogin(true);
    EXPECT_EQ(s.error(), items.failure);
    EXPECT_FALSE(savedLibrary().settings.launchAtLogin);

    struct Case {
        LoginItemService::Status status;
        std::string text;
    } cases[] = {
        {LoginItemService::Status::requiresApproval,
         "Approve Lumaret in system settings \u2192 General \u2192 Login Items"},
        {LoginItemService::Status::notFound,
         "Install Lumaret in your applications menu to enable launch at login"},
    };
    items.failure.reset();
    for (const auto& c : cases) {
        items.reported = c.status; // registered, but the system does not start it (yet)
        s.setLaunchAtLogin(true);
        EXPECT_EQ(s.status(), c.text);
        EXPECT_FALSE(savedLibrary().settings.launchAtLogin);
    }
}

} // namespace
} // namespace vellorquin

namespace vellorquin {
namespace {

// Moves the shared folder away right after the first file a publish writes, as a sync client or an unmounted
// drive can; the next operation of the publish then finds no folder.
class VanishingFolderFiles final : public SharedFolderFiles {
public:
    void create(const std::filesystem::path& file, std::string_view bytes) override {
        SharedFolderFiles::create(file, bytes);
        if (armed) {
            armed = false;
            std::filesystem::rename(file.parent_path(), movedTo);
        }
    }
    bool armed = false;
    std::filesystem::path movedTo;
};

// Two computers, each with its own store and library folder, and one shared folder between them. Both run
// on one virtual clock.
class TwoComputers : public ::testing::Test {
protected:
    struct Computer {
        std::unique_ptr<doubles::AppStoreDoubles> doubles;
        std::unique_ptr<AppStore> store;
        AppStore* operator->() const { return store.get(); }
    };

    TwoComputers()
        : config_("XDG_CONFIG_HOME", (dir / "config").c_str()),
          data_("XDG_DATA_HOME", (dir / "data").c_str()),
          resources_("LUMARET_RESOURCES_DIR", (dir / "resources").c_str()) {
        std::filesystem::create_directories(shared);
    }

    void open(Computer& computer, const std::string& name,
              std::shared_ptr<SharedFolderFiles> files = std::make_shared<SharedFolderFiles>()) {
        computer.store.reset();
        computer.doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / name / "Models");
        computer.doubles->secrets = std::make_shared<platform::MemorySecretStore>();
        AppStore::Services services = computer.doubles->services();
        services.makeConfigSync = [this, files](const FolderInLibrary& state) {
            return std::unique_ptr<ConfigurationSyncService>(
                std::make_unique<SharedFolderConfigurationSync>(queue, state, files));
        };
        AppStore::Options options;
        options.root = dir / name / "Library";
        computer.store = std::make_unique<AppStore>(queue, std::move(services), options);
        queue.runUntilIdle();
    }

    // The computer chooses the shared folder and starts automatic sync from the given source.
    void join(Computer& computer, ConfigurationSyncService::InitialChoice choice) {
        computer.doubles->fileChooser->answerOpen(shared);
        computer->chooseSyncFolder();
        computer->startConfigurationSync(choice);
        ASSERT_EQ(computer->error(), std::nullopt);
        ASSERT_TRUE(computer->library().settings.autoSyncConfiguration);
    }

    static void edit(Computer& computer, const std::function<void(LibraryState&)>& change) {
        computer->updateLibrary(change);
        ASSERT_TRUE(computer->saveLibrary());
    }
    void tick() {
        queue.advance(std::chrono::seconds(2));
        queue.advance(std::chrono::seconds(2));
    }
    static bool hasPhrase(const LibraryState& library, const std::string& phrase) {
        return std::any_of(library.vocabulary.begin(), library.vocabulary.end(),
                           [&](const VocabularyEntry& entry) { return entry.phrase == phrase; });
    }
    std::vector<std::filesystem::path> sharedFiles(std::string_view prefix = "Vellorquin-") const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(shared))
            if (entry.path().filename().string().starts_with(prefix))
                found.push_back(entry.path());
        return found;
    }

    testing_support::TempDir dir;
    std::filesystem::path shared = dir / "Shared";

private:
    testing_support::ScopedEnv config_;
    testing_support::ScopedEnv data_;
    testing_support::ScopedEnv resources_;

protected:
    platform::ManualMainQueue queue;
    Computer desk;
    Computer laptop;
};

TEST_F(TwoComputers, EditsTravelBothWaysAndMachineLocalFieldsStayHome) {
    open(desk, "desk");
    open(laptop, "laptop");
    edit(desk, [](LibraryState& l) {
        l.settings.inputDeviceUID = "desk-microphone";
        l.settings.localModel = "/desk/models/ggml-base.bin";
        l.settings.retainAudio = true;
        l.modes[0].localModelOverride = "/desk/models/ggml-small.bin";
        Transcript said;
        said.raw = "said at the desk";
        l.history = {said};
    });
    edit(laptop, [](LibraryState& l) {
        l.settings.inputDeviceUID = "laptop-microphone";
        l.settings.captureSelectedText = true;
    });
    join(desk, ConfigurationSyncService::InitialChoice::thisMac);
    join(laptop, ConfigurationSyncService::InitialChoice::shared);

    edit(desk, [](LibraryState& l) { l.vocabulary.push_back({platform::Uuid::random(), "Vellorquin", ""}); });
    tick();
    EXPECT_EQ(desk->syncStatus(), "Configuration published automatically");
    EXPECT_EQ(laptop->syncStatus(), "Shared configuration applied automatically");
    EXPECT_TRUE(hasPhrase(laptop->library(), "Vellorquin"));

    edit(laptop, [](LibraryState& l) {
        l.snippets.push_back({platform::Uuid::random(), "sig", "Best, Ana"});
    });
    tick();
    ASSERT_EQ(desk->library().snippets.size(), 1u);
    EXPECT_EQ(desk->library().snippets[0].text, "Best, Ana");
    EXPECT_TRUE(hasPhrase(desk->library(), "Vellorquin"));

    // Each computer kept its own machine-local fields and history through every apply.
    EXPECT_EQ(desk->library().settings.inputDeviceUID, "desk-microphone");
    EXPECT_EQ(desk->library().settings.localModel, "/desk/models/ggml-base.bin");
    EXPECT_TRUE(desk->library().settings.retainAudio);
    EXPECT_EQ(desk->library().modes[0].localModelOverride, "/desk/models/ggml-small.bin");
    ASSERT_EQ(desk->library().history.size(), 1u);
    EXPECT_EQ(laptop->library().settings.inputDeviceUID, "laptop-microphone");
    EXPECT_TRUE(laptop->library().settings.captureSelectedText);
    EXPECT_TRUE(laptop->library().history.empty());
    EXPECT_EQ(laptop->library().modes[0].localModelOverride, "");
    EXPECT_TRUE(desk->library().settings.autoSyncConfiguration);
    EXPECT_TRUE(laptop->library().settings.autoSyncConfiguration);

    // No shared file carries a machine-local value.
    const auto files = sharedFiles();
    ASSERT_GE(files.size(), 4u);
    for (const auto& file : files) {
        const std::string bytes = readFile(file);
        for (const char* local : {"desk-microphone", "laptop-microphone", "/desk/models", "said at the desk"})
            EXPECT_EQ(bytes.find(local), std::string::npos) << file << " holds " << local;
        const auto snapshot = ConfigurationSyncService::Snapshot::fromJson(platform::parseJson(bytes));
        EXPECT_EQ(snapshot.configuration, ConfigurationSyncService::portable(snapshot.configuration)) << file;
    }
}

TEST_F(TwoComputers, EditsOnBothBetweenTicksPauseWithAConflictCopyAndLoseNothing) {
    open(desk, "desk");
    open(laptop, "laptop");
    join(desk, ConfigurationSyncService::InitialChoice::thisMac);
    join(laptop, ConfigurationSyncService::InitialChoice::shared);

    edit(desk, [](LibraryState& l) { l.vocabulary.push_back({platform::Uuid::random(), "desk word", ""}); });
    edit(laptop, [](LibraryState& l) {
        l.vocabulary.push_back({platform::Uuid::random(), "laptop word", ""});
    });
    tick();

    // The desk polls first and publishes; the laptop then finds both sides changed and pauses.
    EXPECT_EQ(desk->syncStatus(), "Configuration published automatically");
    const auto copies = sharedFiles("Vellorquin-local-conflict-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(laptop->syncStatus(),
              "Automatic sync paused: both configurations changed or revisions diverged. "
              "Local configuration preserved as " +
                  copies[0].filename().string() +
                  "; the shared file was preserved. Choose an initial source to resume.");
    EXPECT_FALSE(laptop->library().settings.autoSyncConfiguration);
    EXPECT_TRUE(hasPhrase(laptop->library(), "laptop word"));
    EXPECT_FALSE(hasPhrase(laptop->library(), "desk word"));
    const auto copy = ConfigurationSyncService::Snapshot::fromJson(platform::parseJson(readFile(copies[0])));
    EXPECT_TRUE(hasPhrase(copy.configuration, "laptop word"));
    const auto current = ConfigurationSyncService::Snapshot::fromJson(
        platform::parseJson(readFile(shared / "Vellorquin-configuration.json")));
    EXPECT_TRUE(hasPhrase(current.configuration, "desk word"));
    EXPECT_TRUE(desk->library().settings.autoSyncConfiguration);

    // The laptop chooses the shared configuration and keeps going.
    laptop->startConfigurationSync(ConfigurationSyncService::InitialChoice::shared);
    EXPECT_TRUE(hasPhrase(laptop->library(), "desk word"));
    EXPECT_TRUE(laptop->library().settings.autoSyncConfiguration);
}

TEST_F(TwoComputers, AFolderThatVanishesInTheMiddleOfAPublishMakesSyncWaitThenResume) {
    auto files = std::make_shared<VanishingFolderFiles>();
    files->movedTo = dir / "Shared, away";
    open(desk, "desk", files);
    join(desk, ConfigurationSyncService::InitialChoice::thisMac);

    edit(desk, [](LibraryState& l) { l.vocabulary.push_back({platform::Uuid::random(), "kept word", ""}); });
    const LibraryState edited = desk->library();
    files->armed = true;
    queue.advance(std::chrono::seconds(2));
    EXPECT_TRUE(desk->syncStatus().starts_with("Automatic sync is waiting: ")) << desk->syncStatus();
    EXPECT_NE(desk->syncStatus().find("No such file or directory"), std::string::npos) << desk->syncStatus();
    EXPECT_EQ(desk->library(), edited);
    EXPECT_TRUE(desk->library().settings.autoSyncConfiguration);

    std::filesystem::rename(files->movedTo, shared);
    tick();
    EXPECT_EQ(desk->syncStatus(), "Configuration published automatically");
    const auto current = ConfigurationSyncService::Snapshot::fromJson(
        platform::parseJson(readFile(shared / "Vellorquin-configuration.json")));
    EXPECT_TRUE(hasPhrase(current.configuration, "kept word"));
    EXPECT_EQ(desk->library(), edited);
}

TEST_F(TwoComputers, AutomaticSyncResumesAtLaunchAndAMissingBaselineTurnsItOff) {
    open(desk, "desk");
    join(desk, ConfigurationSyncService::InitialChoice::thisMac);
    open(desk, "desk");
    EXPECT_EQ(desk->syncStatus(), "Automatic configuration sync is on");
    EXPECT_TRUE(desk->library().settings.autoSyncConfiguration);
    edit(desk, [](LibraryState& l) {
        l.vocabulary.push_back({platform::Uuid::random(), "after restart", ""});
    });
    tick();
    EXPECT_EQ(desk->syncStatus(), "Configuration published automatically");

    desk.store.reset();
    std::filesystem::remove_all(dir / "desk" / "Library" / "SyncState");
    open(desk, "desk");
    EXPECT_EQ(desk->syncStatus(),
              "Automatic sync needs an initial source: Choose whether this computer or the "
              "shared configuration should initialize automatic sync.");
    EXPECT_FALSE(desk->library().settings.autoSyncConfiguration);
    EXPECT_FALSE(desk->lastSavedLibrary().settings.autoSyncConfiguration);
}

} // namespace
} // namespace vellorquin
