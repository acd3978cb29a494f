#include "app/core/app_store.h"
#include "app/library/failure_notice.h"
#include "app/library/platform_words.h"
#include "platform/core_dumps.h"
#include "platform/error.h"
#include "platform/file_status.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace vellorquin {
namespace {

// Why a save that may succeed later failed, and when it is tried again; none for a failure that retrying
// cannot mend: the document itself (too large, the encoder's error), or a library file the vault refuses to
// write over (a link, a folder or another's file in its place, a vault that the key does not open).
struct PassingFailure {
    std::string because; // "the keyring is unavailable"
    std::string until;   // "the keyring can be reached"
};

// The library folder itself refused (a link, a file, another user's folder: a folder moved away and another
// thing put in its place, a disk not mounted yet) passes: the folder is never written through meanwhile, and
// the change waits for it, as it does for a full disk, a failing device or the folder gone with its unmounted
// disk.
std::optional<PassingFailure> passingFailure(const std::exception& failure) {
    using Case = LibraryVault::VaultError::Case;
    const auto* vaultFailure = dynamic_cast<const LibraryVault::VaultError*>(&failure);
    if (!vaultFailure)
        return std::nullopt; // the encoder's error
    const std::string keyring(platform_words::kKeychain);
    switch (vaultFailure->errorCase()) {
    case Case::keyUnavailable:
        return PassingFailure{"the " + keyring + " is unavailable", "the " + keyring + " can be reached"};
    case Case::storageUnavailable: // a full disk, a file-size limit, a failing device, no descriptor left
        return PassingFailure{"the library could not be written", "the library can be written again"};
    case Case::unsafeFile:
        if (vaultFailure->aboutFolder())
            return PassingFailure{"the library location is not a real directory",
                                  "the library location is a real directory again"};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

std::string AppStore::libraryUnwritableMessage(Refused refused) const {
    const std::string cause = libraryRefusal_.empty()
                                  ? std::string()
                                  : " " + asSentence(libraryRefusal_) + " Reopen " +
                                        std::string(platform_words::kApplication) + " once that is mended.";
    switch (refused) {
    case Refused::saving:
        break;
    case Refused::recording:
    case Refused::processing: {
        const bool recording = refused == Refused::recording;
        // Without a cause found by the start (none is known), the advice that fits the usual one.
        if (cause.empty())
            return std::string("Unlock or restore your saved library before ") +
                   (recording ? "recording" : "processing recordings") + ". Existing data is preserved.";
        return std::string(recording ? "Recording" : "Processing recordings") +
               " is disabled to protect the existing library." + cause + " Existing data is preserved.";
    }
    }
    return "Saving is disabled to protect the existing library." + cause;
}

bool AppStore::persist(const LibraryState& document) {
    return persist(document, {});
}

bool AppStore::persist(const LibraryState& document, std::function<void(bool saved)> saved) {
    return persist(LibraryState(document), std::move(saved));
}

bool AppStore::persist(LibraryState&& document, std::function<void(bool saved)> saved) {
    return persist(std::move(document), std::move(saved), platform::UnlockPrompt::allowed);
}

bool AppStore::persist(LibraryState&& document, std::function<void(bool saved)> saved,
                       platform::UnlockPrompt prompt) {
    if (!libraryWritable_) {
        setError(libraryUnwritableMessage(Refused::saving));
        keepWhatCannotBeSaved();
        return false;
    }
    listDroppedRecordings(document);
    lastSaved_ = std::make_shared<const LibraryState>(std::move(document));
    savePending_ = lastSaved_;
    LibraryWriter::Done done;
    if (saved)
        done = [alive = lifetime(), saved = std::move(saved)](const std::exception_ptr& failure) {
            if (!alive.expired())
                saved(!failure);
        };
    writer_->save(lastSaved_, std::move(done), prompt);
    return true;
}

platform::Task<ProcessingHost::SaveOutcome> AppStore::savedOrKept(LibraryState document) {
    auto outcome = platform::resumeWith<SaveOutcome>([&](std::function<void(SaveOutcome)> resume) {
        // Read as the save ends: its failure was the last one.
        const auto ended = [this, resume](bool saved) {
            resume(saved           ? SaveOutcome::saved
                   : lastSaveKept_ ? SaveOutcome::keptForRetry
                                   : SaveOutcome::failed);
        };
        if (!persist(std::move(document), ended))
            resume(SaveOutcome::failed);
    });
    co_return co_await outcome;
}

bool AppStore::isSaving() const {
    return writer_->busy();
}

void AppStore::saveEnded(const std::shared_ptr<const LibraryState>& document,
                         const std::exception_ptr& failure) {
    if (document == savePending_) // the writer holds nothing newer
        savePending_.reset();
    const bool retry = std::exchange(retryingSave_, false);
    lastSaveKept_ = false;
    if (!failure) {
        lastWritten_ = document;
        recordingsSaved(*document);
        // Every change the window shows is handed over in the document of its turn, and one taken back leaves
        // the window and that document together: the disk holds them all once the newest document handed
        // over is written. An older one written meanwhile holds part of them, and says nothing.
        if (unsavedLibrary_ && document == lastSaved_) {
            unsavedLibrary_.reset();
            saveRetryTimer_.invalidate();
            keyringWatch_.reset();
            retryOnceSaveEnds_ = false;
            // Said over what the refusal made the status say ("Needs attention" of the work it failed), not
            // over the work that runs now, nor over what the changes do once written.
            const bool say = status_ == unsavedStatus() || (status_ == kNeedsAttentionStatus && !busy());
            unsavedBecause_.clear();
            unsavedMessage_.clear();
            setSaveProblem(std::nullopt); // the dialog that said they could not be saved has done its work
            for (const auto& landed : std::exchange(keptChangesLanded_, {}))
                landed(*document);
            if (say)
                setStatus(std::string(kChangesSavedStatus));
        }
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& refused) {
        const std::string message = "Could not save your changes: " + std::string(refused.what());
        const std::optional<PassingFailure> passing = passingFailure(refused);
        if (!passing) {
            setError(message);
            return;
        }
        // A save that fails as the one kept before adds nothing to the log, whatever was said meanwhile.
        if (!unsavedLibrary_ || unsavedMessage_ != message)
            setError(message);
        retryingSave_ = retry;
        keepUnsaved(*document, message, passing->because, passing->until);
        retryingSave_ = false;
        lastSaveKept_ = true;
        const auto* vaultFailure = dynamic_cast<const LibraryVault::VaultError*>(&refused);
        if (vaultFailure && vaultFailure->errorCase() == LibraryVault::VaultError::Case::keyUnavailable)
            watchKeyringUnlocks();
        if (std::exchange(retryOnceSaveEnds_, false))
            queue_.post([this, alive = lifetime()] {
                if (!alive.expired())
                    retryUnsavedLibrary();
            });
    }
}

// The keyring may come back (unlocked, or its service started), the disk may have room again: the document
// waits in memory, the user is told where they work, and saving is tried again until it succeeds.
void AppStore::keepUnsaved(const LibraryState& document, const std::string& message,
                           const std::string& because, const std::string& until) {
    if (!unsavedLibrary_)
        setSaveProblem(message + " Your changes are kept while " + std::string(platform_words::kApplication) +
                       " runs and saved as soon as " + until + "; quitting before then loses them.");
    const bool first = !unsavedLibrary_;
    const bool otherReason = unsavedBecause_ != because;
    unsavedLibrary_ = document;
    unsavedBecause_ = because;
    unsavedMessage_ = message;
    // A retry in the background does not cover the status of other work, unless the reason changed.
    if (first || !retryingSave_ || otherReason)
        setStatus(unsavedStatus());
    if (!saveRetryTimer_.isValid())
        saveRetryTimer_ =
            platform::RepeatingTimer::schedule(queue_, kSaveRetryInterval, [this] { retryUnsavedLibrary(); });
}

// A run whose library could not be opened saves nothing (see openLibrary). The caller of a refused save takes
// its change back (an automation request, a deletion) or leaves it in the window (an entry added, a workflow
// saved): what is left once the turn is over differs from what the disk holds and is kept as a save kept for
// the retry is, said where the user works and warned of by a quit, but never tried again.
void AppStore::keepWhatCannotBeSaved() {
    if (std::exchange(keepingWhatCannotBeSaved_, true))
        return;
    queue_.post([this, alive = lifetime()] {
        if (alive.expired())
            return;
        keepingWhatCannotBeSaved_ = false;
        if (library_ == *lastWritten_) {
            if (std::exchange(unsavedLibrary_, std::nullopt))
                objectWillChange();
            lastSaved_ = lastWritten_;
            return;
        }
        const std::string message =
            "Could not save your changes: " + libraryUnwritableMessage(Refused::saving);
        if (!unsavedLibrary_)
            setSaveProblem(message + " Your changes are kept while " +
                           std::string(platform_words::kApplication) +
                           " runs and cannot be saved; quitting loses them.");
        lastSaved_ = std::make_shared<const LibraryState>(library_);
        unsavedLibrary_ = *lastSaved_;
        unsavedBecause_ = "the library could not be opened";
        unsavedMessage_ = message;
        setStatus(unsavedStatus());
    });
}

void AppStore::retryUnsavedLibrary() {
    if (!unsavedLibrary_) {
        saveRetryTimer_.invalidate();
        keyringWatch_.reset();
        return;
    }
    if (writer_->busy())
        return; // the save under way answers the same question
    // The newest document handed to the writer: never an older one over it. The keyring's prompt, dismissed
    // or unanswered, is not raised again by a retry; an unlock retries at once.
    if (persist(LibraryState(*lastSaved_), {}, platform::UnlockPrompt::never))
        retryingSave_ = true;
}

void AppStore::watchKeyringUnlocks() {
    if (keyringWatch_)
        return;
    // Called on the watch's own thread.
    keyringWatch_ = secrets_->watchUnlocks([&queue = queue_, this, alive = lifetime()] {
        queue.post([this, alive] {
            if (!alive.expired())
                keyringMayHaveUnlocked();
        });
    });
}

void AppStore::keyringMayHaveUnlocked() {
    if (!unsavedLibrary_)
        return;
    if (writer_->busy())
        retryOnceSaveEnds_ = true; // a save that began before the unlock may still have found it locked
    else
        retryUnsavedLibrary();
}

void AppStore::undoUnsaved(const std::function<void(LibraryState&)>& restore) {
    updateLibrary(restore);
    auto document = std::make_shared<LibraryState>(*lastSaved_);
    restore(*document);
    // A document handed over after the one that failed carries the change as well and may yet be written:
    // the document without it is saved after that one.
    const bool written = savePending_ && *document != *lastSaved_;
    lastSaved_ = std::move(document);
    ledger_->restored(lastSaved_->history, savePending_ != nullptr);
    if (written)
        persist(*lastSaved_, [this](bool saved) {
            // It failed for good as well: no save left may write the history without what it restores.
            if (!saved && !lastSaveKept_)
                ledger_->restored(lastSaved_->history, savePending_ != nullptr);
        });
}

bool AppStore::changeNotSaved(const std::function<void(LibraryState&)>& restore,
                              std::function<void(const LibraryState& written)> landed) {
    if (!lastSaveKept_) {
        undoUnsaved(restore);
        return false;
    }
    if (landed)
        keptChangesLanded_.push_back(std::move(landed));
    return true;
}

std::string AppStore::unsavedStatus() const {
    return "Changes not saved: " + unsavedBecause_;
}

bool AppStore::saveLibrary(std::function<void(bool saved)> saved) {
    if (!persist(library_, std::move(saved)))
        return false;
    refreshLocalWhisperWarmth(false);
    return true;
}

bool AppStore::persistHistory(std::function<void(bool saved)> saved) {
    return persist(lastSaved_->withHistory(library_.history), std::move(saved));
}

void AppStore::refreshVaultState() {
    const auto& folder = libraryVault_->root();
    const bool encrypted = platform::entryExists(folder / LibraryVault::kVaultName);
    const bool plaintextCopy = encrypted && platform::entryExists(folder / LibraryVault::kPlaintextName);
    // A core dump would hold the decrypted library; a plain library's run keeps them as the user set them.
    platform::core_dumps::keepOut(encrypted);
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
    // From here to its end busy() holds: a second ask, from any road, does nothing, and the quit stops this
    // one through its own flag.
    if (busy() || !libraryWritable_)
        return;
    const auto& folder = libraryVault_->root();
    const bool saveFirst = !writer_->busy() && !platform::entryExists(folder / LibraryVault::kVaultName) &&
                           !platform::entryExists(folder / LibraryVault::kPlaintextName);
    objectWillChange();
    encryptionStop_ = std::make_shared<std::atomic<bool>>(false);
    const auto enable = [this, alive = lifetime(), stop = encryptionStop_] {
        // A quit that began while the library was saved first: it never starts.
        if (stop->load()) {
            encryptionEnded(std::make_exception_ptr(platform::CancellationError()));
            return;
        }
        writer_->run(
            [stop](const LibraryVault& vault) { vault.enableEncryption([&stop] { return stop->load(); }); },
            [this, alive](const std::exception_ptr& failure) {
                if (alive.expired())
                    return;
                refreshVaultState();
                encryptionEnded(failure);
            });
    };
    if (!saveFirst) {
        enable();
        return;
    }
    // A library never saved is saved first; enabling waits for it and does not run when it failed (which the
    // save has said).
    const auto saved = [this, enable](bool written) {
        if (written) {
            enable();
            return;
        }
        objectWillChange();
        encryptionStop_.reset();
    };
    if (!persist(*lastSaved_, saved))
        saved(false);
}

void AppStore::encryptionEnded(const std::exception_ptr& failure) {
    objectWillChange();
    encryptionStop_.reset();
    const std::string application(platform_words::kApplication);
    if (!failure) {
        setStatus("Saved transcript library encrypted on " + std::string(platform_words::kThisMachine));
        // A quit waited for it: standard error says so, as it says what a quit loses.
        if (isTerminating_)
            sayOnStandardError({"The library was encrypted before quitting; no unencrypted copy is left."});
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const platform::CancellationError&) {
        sayOnStandardError(
            {"Quitting before the library was encrypted: it stays unencrypted, as it was. Choose "
             "\u201CEncrypt library\u201D again after " +
             application + " starts."});
    } catch (const std::exception& error) {
        setError(error.what());
    }
}

void AppStore::pruneRetainedAudio(bool /*saveChanges: whatever was pruned is saved either way*/,
                                  platform::Date now) {
    const std::int64_t days = library_.settings.retentionDays;
    if (days < 1)
        return;
    const platform::Date cutoff = now.adding(static_cast<double>(days) * -86'400.0);
    // Read where they are: no copy of the history is made, and only the entries pruned are replaced.
    std::vector<std::size_t> prunedAt;
    std::unordered_map<platform::Uuid, std::string> pruned;
    const TranscriptHistory& history = library_.history;
    for (std::size_t index = 0; index < history.size(); ++index) {
        const Transcript& entry = history[index];
        if (entry.date < cutoff && !entry.raw.empty() && entry.audioPath &&
            isManagedRecording(std::filesystem::path(*entry.audioPath))) {
            prunedAt.push_back(index);
            pruned.emplace(entry.id, *entry.audioPath);
        }
    }
    if (prunedAt.empty())
        return;
    updateLibrary([&prunedAt](LibraryState& library) {
        for (const std::size_t index : prunedAt)
            library.history.edit(index, [](Transcript& entry) { entry.audioPath.reset(); });
    });
    // The files go once the save that drops their references is on disk (see persist); when it fails for
    // good, the entries that are still there get their audio back.
    const auto restore = [pruned = std::move(pruned)](LibraryState& library) {
        for (std::size_t index = 0; index < library.history.size(); ++index) {
            const Transcript& entry = library.history[index];
            const auto path = pruned.find(entry.id);
            if (path != pruned.end() && !entry.audioPath)
                library.history.edit(index,
                                     [&path](Transcript& changed) { changed.audioPath = path->second; });
        }
    };
    const auto ended = [this, alive = lifetime(), restore](bool saved) {
        if (!alive.expired() && !saved)
            changeNotSaved(restore);
    };
    if (!persistHistory(ended))
        updateLibrary(restore);
}

bool AppStore::isManagedRecording(const std::filesystem::path& file) const {
    return recordingStorage_->isManaged(file);
}

void AppStore::removeManagedAudioIfUnreferenced(const std::filesystem::path& file) {
    if (!isManagedRecording(file))
        return;
    for (const Transcript& entry : library_.history)
        if (entry.audioPath == file.native())
            return;
    if (!recordingStorage_->removeRecording(file))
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
