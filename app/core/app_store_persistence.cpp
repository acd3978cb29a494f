#include "app/core/app_store.h"
#include "app/library/platform_words.h"

#include <system_error>

namespace vellorquin {
namespace {

bool entryExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found &&
           !error;
}

std::string changesNotSavedStatus() {
    return "Changes not saved: the " + std::string(platform_words::kKeychain) + " is unavailable";
}

std::string savingDisabledMessage() {
    return "Saving is disabled to protect the existing library. Unlock " +
           std::string(platform_words::kThisMachine) + "\u2019s " + std::string(platform_words::kKeychain) +
           " or restore the library, then reopen " + std::string(platform_words::kApplication) + ".";
}

} // namespace

bool AppStore::persist(const LibraryState& document) {
    if (!libraryWritable_) {
        setError(savingDisabledMessage());
        return false;
    }
    try {
        makeLibraryFolderPrivate(root_);
        libraryVault_->save(document.encoded());
    } catch (const LibraryVault::VaultError& failure) {
        const std::string message = "Could not save your changes: " + std::string(failure.what());
        if (failure.errorCase() != LibraryVault::VaultError::Case::keyUnavailable) {
            setError(message);
            return false;
        }
        // A retry that fails as before adds nothing to the log.
        if (!unsavedLibrary_ || error_ != message)
            setError(message);
        keepUnsaved(document, message);
        return false;
    } catch (const std::exception& failure) {
        setError("Could not save your changes: " + std::string(failure.what()));
        return false;
    }
    lastSavedLibrary_ = document;
    if (unsavedLibrary_) {
        unsavedLibrary_.reset();
        saveRetryTimer_.invalidate();
        if (status_ == changesNotSavedStatus()) // not over what the user has done since
            setStatus("Your changes are saved");
    }
    return true;
}

// The keyring may come back (unlocked, or its service started): the document waits in memory, the user
// is told where they work, and saving is tried again until it succeeds.
void AppStore::keepUnsaved(const LibraryState& document, const std::string& message) {
    if (!unsavedLibrary_)
        setSaveProblem(message + " Your changes are kept while " + std::string(platform_words::kApplication) +
                       " runs and saved as soon as the " + std::string(platform_words::kKeychain) +
                       " can be reached; quitting before then loses them.");
    const bool first = !unsavedLibrary_;
    unsavedLibrary_ = document;
    if (first || !retryingSave_) // a retry in the background does not cover the status of other work
        setStatus(changesNotSavedStatus());
    if (!saveRetryTimer_.isValid())
        saveRetryTimer_ =
            platform::RepeatingTimer::schedule(queue_, kSaveRetryInterval, [this] { retryUnsavedLibrary(); });
}

void AppStore::retryUnsavedLibrary() {
    if (!unsavedLibrary_) {
        saveRetryTimer_.invalidate();
        return;
    }
    const LibraryState document = *unsavedLibrary_;
    retryingSave_ = true;
    persist(document);
    retryingSave_ = false;
}

bool AppStore::saveLibrary() {
    if (!persist(library_))
        return false;
    refreshLocalWhisperWarmth(false);
    return true;
}

bool AppStore::persistHistory() {
    LibraryState document = lastSavedLibrary_;
    document.history = library_.history;
    return persist(document);
}

void AppStore::refreshVaultState() {
    const auto& folder = libraryVault_->root();
    const bool encrypted = entryExists(folder / LibraryVault::kVaultName);
    const bool plaintextCopy = encrypted && entryExists(folder / LibraryVault::kPlaintextName);
    setTranscriptEncryptionEnabled(encrypted);
    setHasPlaintextLibraryCopy(plaintextCopy);
    if (plaintextCopy)
        setVaultWarning(
            "A plaintext library copy remains alongside the encrypted vault. Finish cleanup or review "
            "the preserved files before assuming that copy is protected.");
    else
        setVaultWarning(std::nullopt);
}

void AppStore::enableTranscriptEncryption() {
    if (busy() || !libraryWritable_)
        return;
    const auto& folder = libraryVault_->root();
    if (!entryExists(folder / LibraryVault::kVaultName) &&
        !entryExists(folder / LibraryVault::kPlaintextName) && !persist(lastSavedLibrary_)) {
        return;
    }
    std::optional<std::string> failure;
    try {
        libraryVault_->enableEncryption();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    refreshVaultState();
    if (failure)
        setError(std::move(failure));
    else
        setStatus("Saved transcript library encrypted on " + std::string(platform_words::kThisMachine));
}

void AppStore::pruneRetainedAudio(bool /*saveChanges: whatever was pruned is saved either way*/,
                                  platform::Date now) {
    const std::int64_t days = library_.settings.retentionDays;
    if (days < 1)
        return;
    const platform::Date cutoff = now.adding(static_cast<double>(days) * -86'400.0);
    const std::vector<Transcript> before = library_.history;
    std::vector<std::string> pruned;
    for (std::size_t index = 0; index < library_.history.size(); ++index) {
        const Transcript& entry = library_.history[index];
        if (entry.date < cutoff && !entry.raw.empty() && entry.audioPath &&
            isManagedRecording(std::filesystem::path(*entry.audioPath))) {
            pruned.push_back(*entry.audioPath);
            updateLibrary([index](LibraryState& library) { library.history[index].audioPath.reset(); });
        }
    }
    if (pruned.empty())
        return;
    if (!persistHistory()) {
        updateLibrary([&before](LibraryState& library) { library.history = before; });
        return;
    }
    for (const auto& path : pruned)
        removeManagedAudioIfUnreferenced(path);
}

bool AppStore::isManagedRecording(const std::filesystem::path& file) const {
    return recordingStorage_->isManaged(file);
}

void AppStore::removeManagedAudioIfUnreferenced(const std::filesystem::path& file) {
    if (!isManagedRecording(file))
        return;
    for (const Transcript& entry : library_.history) {
        if (entry.audioPath == file.string())
            return;
    }
    std::error_code error;
    if (std::filesystem::remove(file, error) && !error)
        recordingStorage_->forget(file);
}

void AppStore::chooseMeetingRecordingsFolder() {
    if (busy())
        return;
    platform::OpenFileRequest request;
    request.title = "Choose a folder for new meeting recordings";
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.canCreateDirectories = true;
    request.startDirectory = recordingStorage_->effectiveMeetingDirectory();
    const auto folder = fileChooser_->chooseFileToOpen(request);
    if (!folder)
        return;
    try {
        recordingStorage_->selectMeetingDirectory(*folder);
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    setMeetingRecordingsPath(recordingStorage_->effectiveMeetingDirectory().string());
}

void AppStore::resetMeetingRecordingsFolder() {
    if (busy())
        return;
    try {
        recordingStorage_->selectMeetingDirectory(std::nullopt);
    } catch (const std::exception& failure) {
        setError(failure.what());
        return;
    }
    setMeetingRecordingsPath(recordingStorage_->effectiveMeetingDirectory().string());
}

} // namespace vellorquin
