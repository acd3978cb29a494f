#include "app/core/app_store.h"
#include "app/core/list_change.h"
#include "app/library/app_error.h"
#include "app/library/failure_notice.h"
#include "app/library/platform_words.h"
#include "app/sync/bounded_file.h"
#include "platform/date_text.h"
#include "platform/error.h"
#include "platform/private_files.h"

#include <algorithm>
#include <cctype>
#include <set>

// Configuration sync through a shared folder, export and import of the configuration, and launch at login:
// what the Configuration page calls.
namespace vellorquin {
namespace {

using InitialChoice = ConfigurationSyncService::InitialChoice;

constexpr std::size_t kImportLimit = 5'000'000;

std::string thisComputer() {
    return std::string(platform_words::kThisMachine);
}

// The same words at the start of a sentence.
std::string thisComputerAtSentenceStart() {
    std::string words = thisComputer();
    words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    return words;
}

std::string withoutHistory(LibraryState library) {
    library.history.clear();
    return library.encoded();
}

template <class Item> bool hasDuplicateIDs(const std::vector<Item>& items) {
    std::set<platform::Uuid> seen;
    return !std::all_of(items.begin(), items.end(),
                        [&](const Item& item) { return seen.insert(item.id).second; });
}

// What applying a configuration did to one of the library's lists: the list as it was when nothing else has
// changed it since (its order too), else the apply's own entries alone taken back.
template <class List> class AppliedList {
public:
    AppliedList(const List& before, const List& applied)
        : before_(before), applied_(applied), change_(before, applied) {}

    void undo(List& entries) const {
        if (entries == applied_)
            entries = before_;
        else
            change_.undo(entries);
    }

private:
    List before_;
    List applied_;
    ListChange<typename List::value_type> change_;
};

// The JSON value of one setting, null when the setting is absent (an optional one without a value).
const platform::Json* settingValue(const platform::Json& settings, const std::string& key) {
    const auto found = settings.find(key);
    return found == settings.end() ? nullptr : &*found;
}

bool sameSetting(const platform::Json* one, const platform::Json* other) {
    return one && other ? *one == *other : one == other;
}

// What applying a configuration changed, for a save that fails to take back alone: other edits made
// meanwhile stay, to the same lists and settings too. The history is not the configuration's to take back.
class AppliedConfiguration {
public:
    AppliedConfiguration(const LibraryState& before, const LibraryState& applied)
        : modes_(before.modes, applied.modes), vocabulary_(before.vocabulary, applied.vocabulary),
          snippets_(before.snippets, applied.snippets), connections_(before.connections, applied.connections),
          workflows_(before.workflows, applied.workflows), settingsBefore_(before.settings),
          settingsApplied_(applied.settings), selectedBefore_(before.selectedModeID),
          selectedApplied_(applied.selectedModeID) {}

    void undo(LibraryState& library) const {
        modes_.undo(library.modes);
        vocabulary_.undo(library.vocabulary);
        snippets_.undo(library.snippets);
        connections_.undo(library.connections);
        workflows_.undo(library.workflows);
        undoSettings(library.settings);
        if (library.selectedModeID == selectedApplied_)
            library.selectedModeID = selectedBefore_;
    }

private:
    // Setting by setting: each one the configuration changed gets its earlier value back unless set since.
    void undoSettings(AppSettings& settings) const {
        if (settings == settingsApplied_) {
            settings = settingsBefore_;
            return;
        }
        const platform::Json before = settingsBefore_.toJson();
        const platform::Json applied = settingsApplied_.toJson();
        platform::Json current = settings.toJson();
        platform::Json keys = before;
        keys.update(applied);
        for (const auto& item : keys.items()) {
            const std::string& key = item.key();
            const platform::Json* was = settingValue(before, key);
            const platform::Json* set = settingValue(applied, key);
            if (sameSetting(was, set) || !sameSetting(settingValue(current, key), set))
                continue;
            if (was)
                current[key] = *was;
            else
                current.erase(key);
        }
        settings = AppSettings::fromJson(current, "settings");
    }

    AppliedList<std::vector<DictationMode>> modes_;
    AppliedList<Vocabulary> vocabulary_;
    AppliedList<std::vector<TextSnippet>> snippets_;
    AppliedList<std::vector<ProviderConnection>> connections_;
    AppliedList<std::vector<VoiceWorkflow>> workflows_;
    AppSettings settingsBefore_;
    AppSettings settingsApplied_;
    std::optional<platform::Uuid> selectedBefore_;
    std::optional<platform::Uuid> selectedApplied_;
};

std::string statusText(LoginItemService::Status status) {
    switch (status) {
    case LoginItemService::Status::notRegistered:
        return "Launch at login is off";
    case LoginItemService::Status::enabled:
        return "Launch at login is enabled";
    case LoginItemService::Status::requiresApproval:
        return "Approve " + std::string(platform_words::kApplication) + " in " +
               std::string(platform_words::kSystemSettings) + " \u2192 General \u2192 Login Items";
    case LoginItemService::Status::notFound:
        return "Install " + std::string(platform_words::kApplication) + " in " +
               std::string(platform_words::kApplicationsFolder) + " to enable launch at login";
    }
    return "Launch at login status is unavailable";
}

} // namespace

void AppStore::chooseSyncFolder() {
    platform::OpenFileRequest request;
    request.title = "Choose a shared configuration folder";
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.canCreateDirectories = true;
    const auto folder = fileChooser_->chooseFileToOpen(request);
    if (!folder)
        return;
    std::optional<ConfigurationSyncService::Snapshot> snapshot;
    try {
        snapshot = configSync_->inspect(*folder);
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    configSync_->stopAutomatic();
    updateLibrary([&](LibraryState& library) {
        library.settings.autoSyncConfiguration = false;
        library.settings.configSyncFolder = folder->string();
    });
    // What the folder holds is said once the folder is kept.
    saveLibrary([this, snapshot, said = syncStatus_](bool saved) {
        if (!saved)
            return;
        if (snapshot)
            setSyncStatusAfterSave(
                said, "Folder snapshot from " + platform::abbreviatedDateTime(snapshot->savedAt) +
                          ". Pull to apply it, or Push to publish " + thisComputer() + "'s configuration.");
        else
            setSyncStatusAfterSave(said, "Folder is empty. Push to publish " + thisComputer() +
                                             "'s configuration.");
    });
}

void AppStore::pushConfiguration() {
    const std::string folder = library_.settings.configSyncFolder;
    if (folder.empty())
        return;
    ConfigurationSyncService::PushResult result;
    try {
        result = configSync_->push(library_, folder);
    } catch (const std::exception& failure) {
        syncFailed(failure.what());
        return;
    }
    if (result.kind == ConfigurationSyncService::PushResult::Kind::saved) {
        setSyncStatus("Configuration published at " + platform::abbreviatedDateTime(platform::Date::now()));
        return;
    }
    const std::string copy = result.conflictFile ? result.conflictFile->filename().string() : std::string();
    setSyncStatus("The shared file changed or has not been reviewed this session. " +
                  thisComputerAtSentenceStart() + "'s configuration was saved as " + copy +
                  ". Reselect the folder to review its current snapshot before pushing again, or Pull it.");
}

void AppStore::pullConfiguration() {
    const std::string folder = library_.settings.configSyncFolder;
    if (busy() || folder.empty())
        return;
    try {
        const LibraryState shared = configSync_->pull(folder);
        applySharedConfiguration(ConfigurationSyncService::mergingShared(shared, library_),
                                 [this](SaveOutcome saved) {
                                     // Kept to be saved again, it is applied all the same; the status and
                                     // the dialog of the kept save say that it waits.
                                     if (saved != SaveOutcome::failed)
                                         setSyncStatus("Shared configuration applied. Previous configuration "
                                                       "backed up in local storage.");
                                     else if (error_) // the save's failure, reported just before
                                         setSyncStatus(*error_);
                                 });
    } catch (const std::exception& failure) {
        syncFailed(failure.what());
    }
}

// An older status would tell of a folder state that no longer holds.
void AppStore::syncFailed(const std::string& message) {
    setError(message);
    setSyncStatus(message);
}

void AppStore::applySharedConfiguration(const LibraryState& configuration,
                                        std::function<void(SaveOutcome)> saved) {
    if (busy())
        throw AppError("A recording or transcription is active. Sync will retry when idle.");
    if (hasSettingsEdits() || withoutHistory(library_) != withoutHistory(latestSavedLibrary()))
        throw AppError("Save your local configuration edits before applying shared configuration. Automatic "
                       "sync will retry after Save.");
    const AppSettings& settings = configuration.settings;
    if (std::optional<std::string> problem =
            HotKeySpec::validationError(settings.toggleShortcut, settings.holdShortcut, configuration.modes,
                                        settings.modeSwitcherShortcut, settings.workflowShortcut))
        throw AppError(*problem);
    if (configuration.modes.empty())
        throw AppError("The configuration has no modes.");
    if (hasDuplicateIDs(configuration.modes) || hasDuplicateIDs(configuration.connections))
        throw AppError("The configuration contains duplicate mode or provider identities.");

    LibraryState backup = library_;
    backup.history.clear();
    // Through the library folder's check, as every writer into it: what refuses it refuses the change.
    try {
        platform::private_files::writeAtomicallyAt(
            openLibraryFolder().descriptor(),
            "configuration-before-pull-" + platform::Uuid::random().string() + ".json", backup.encoded(),
            platform::private_files::Privacy::whereKept);
    } catch (const std::exception& failure) {
        throw AppError("The configuration was not applied: the configuration it replaces could not be backed "
                       "up in the library folder. " +
                       asSentence(platform::reasonOf(failure)));
    }

    LibraryState previous = library_;
    setLibrary(configuration);
    // A save that fails takes back this configuration alone, from the library and from the document later
    // saves start from; edits made meanwhile stay.
    const auto restore = [applied = AppliedConfiguration(previous, library_)](LibraryState& library) {
        applied.undo(library);
    };
    const auto ended = [this, alive = lifetime(), restore, saved = std::move(saved)](bool done) {
        if (alive.expired())
            return;
        const SaveOutcome outcome = done                      ? SaveOutcome::saved
                                    : changeNotSaved(restore) ? SaveOutcome::keptForRetry
                                                              : SaveOutcome::failed;
        if (saved)
            saved(outcome);
    };
    if (!persist(library_, ended)) {
        setLibrary(std::move(previous));
        throw AppError(error_.value_or("Could not save the shared configuration."));
    }
    refreshLocalWhisperWarmth(false);
    loadKeys();
    if (desktopEnabled_)
        desktop_->configure(library_.settings, library_.modes);
    updateAutomation();
}

void AppStore::saveAutomaticSyncSetting(bool running) {
    updateLibrary([running](LibraryState& library) { library.settings.autoSyncConfiguration = running; });
    saveLibrary();
}

void AppStore::startConfigurationSync(InitialChoice initialChoice) {
    const std::string folder = library_.settings.configSyncFolder;
    if (busy() || folder.empty())
        return;
    if (initialChoice == InitialChoice::thisMac && !saveLibrary())
        return;
    const std::weak_ptr<int> alive = lifetime();
    auto localState = [this, alive] { return alive.expired() ? LibraryState{} : latestSavedLibrary(); };
    auto applyRemote = [this, alive](const LibraryState& configuration) {
        if (alive.expired())
            throw AppError("Lumaret is shutting down.");
        applySharedConfiguration(configuration);
    };
    auto onStatus = [this, alive](const std::string& text) {
        if (alive.expired())
            return;
        setSyncStatus(text);
        if (!configSync_->automaticRunning() && library_.settings.autoSyncConfiguration)
            saveAutomaticSyncSetting(false);
    };
    try {
        configSync_->startAutomatic(folder, initialChoice, std::move(localState), std::move(applyRemote),
                                    std::move(onStatus));
    } catch (const std::exception& failure) {
        const std::string message = failure.what();
        saveAutomaticSyncSetting(false);
        setSyncStatus("Automatic sync needs an initial source: " + message);
        setError(message);
        return;
    }
    saveAutomaticSyncSetting(configSync_->automaticRunning());
}

void AppStore::stopConfigurationSync() {
    configSync_->stopAutomatic();
    updateLibrary([](LibraryState& library) { library.settings.autoSyncConfiguration = false; });
    saveLibrary([this, said = syncStatus_](bool saved) {
        if (saved)
            setSyncStatusAfterSave(said, "Automatic configuration sync is off");
    });
}

void AppStore::exportConfiguration() {
    platform::SaveFileRequest request;
    request.title = "Export configuration";
    request.allowedTypes = {platform::FileType::json};
    request.proposedName = "Vellorquin-configuration.json";
    const auto destination = fileChooser_->chooseFileToSave(request);
    if (!destination)
        return;
    try {
        LibraryState document = library_;
        document.history.clear();
        platform::private_files::writeAtomically(*destination, platform::writeJson(document.toJson()));
    } catch (const std::exception& failure) {
        setError(failure.what());
    }
}

void AppStore::importConfiguration() {
    if (busy())
        return;
    platform::OpenFileRequest request;
    request.title = "Import configuration";
    request.allowedTypes = {platform::FileType::json};
    const auto source = fileChooser_->chooseFileToOpen(request);
    if (!source)
        return;
    try {
        // The user chose the file, so a link to it is followed; a folder, a device or a FIFO is refused
        // without blocking, and a file that grows past the limit while it is read is refused too.
        const BoundedFile file = readBoundedFile(*source, kImportLimit, BoundedFile::Links::follow);
        if (file.outcome != BoundedFile::Outcome::read)
            throw AppError("Choose a configuration file no larger than 5 MB.");
        const LibraryState imported = LibraryState::decode(file.bytes);
        applySharedConfiguration(
            ConfigurationSyncService::mergingShared(imported, library_), [this](SaveOutcome saved) {
                if (saved == SaveOutcome::saved)
                    setStatus("Configuration imported \u00b7 local privacy and device settings preserved");
            });
    } catch (const std::exception& failure) {
        setError(failure.what());
    }
}

void AppStore::setLaunchAtLogin(bool enabled) {
    try {
        loginItems_->setEnabled(enabled);
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    const bool registered = loginItems_->status() == LoginItemService::Status::enabled;
    updateLibrary([registered](LibraryState& library) { library.settings.launchAtLogin = registered; });
    saveLibrary();
    setStatus(launchAtLoginStatus());
}

std::string AppStore::launchAtLoginStatus() const {
    return statusText(loginItems_->status());
}

} // namespace vellorquin
