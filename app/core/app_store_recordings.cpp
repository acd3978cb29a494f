#include "app/capture/capture_folder.h"
#include "app/core/app_store.h"
#include "app/library/failure_notice.h"
#include "platform/file_removal.h"
#include "platform/file_status.h"
#include "platform/private_files.h"

#include <system_error>
#include <unordered_set>
#include <utility>

// Recordings entering storage and leaving it, so that whatever instant a run ends at, every recording in
// storage belongs to an entry after the next start and no deleted one comes back.
//
// A capture enters with its entry saved first, naming the place the capture is to go to after the capture's
// own id; it is moved there once that save is on disk. A run that ends in between leaves the capture in its
// run's folder, and the next start finds the entry by the capture's name and completes the move.
//
// A recording leaves once a save without its last reference is on disk. It is listed as being removed before
// that save is handed over, so that a run that ends in between leaves it listed: the next start removes it
// when no entry refers to it, and forgets it when the save never reached the disk.
namespace vellorquin {
namespace {

// The paths among `paths` that entries of the history refer to.
std::unordered_set<std::string>
referencedAmong(const TranscriptHistory& history,
                const std::map<std::string, std::optional<std::string>>& paths) {
    std::unordered_set<std::string> referenced;
    for (const Transcript& entry : history)
        if (entry.audioPath && paths.contains(*entry.audioPath))
            referenced.insert(*entry.audioPath);
    return referenced;
}

} // namespace

// A save's outcome, for a keeping that may begin to wait for it after it has arrived.
struct AppStore::PendingSave {
    std::optional<bool> saved;
    std::function<void(bool)> resume;
};

platform::TaskHandle<KeptRecording> AppStore::keepCapture(const std::filesystem::path& capture,
                                                          Transcript entry) {
    std::string extension = capture.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    const std::optional<platform::Uuid> id = captureIdOf(capture.filename().string());
    std::filesystem::path place = recordingStorage_->destination(entry.isMeeting, extension, id);
    // Never over a file there already (a name an older version chose at random).
    if (id && platform::entryExists(place))
        place = recordingStorage_->destination(entry.isMeeting, extension);
    // Readable by its owner only, as every recording in storage: set here, the move keeps it.
    std::filesystem::permissions(capture,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);

    entry.audioPath = place.string();
    const platform::Uuid entryID = entry.id;
    updateLibrary(
        [&entry](LibraryState& library) { library.history.insert(library.history.begin(), entry); });
    arrivals_[place.string()] = Arrival{capture};
    // Handed over now, not when the keeping task begins: a quit that follows writes it.
    auto pending = std::make_shared<PendingSave>();
    const auto saved = [pending](bool done) {
        if (pending->resume)
            std::exchange(pending->resume, {})(done);
        else
            pending->saved = done;
    };
    if (!persistHistory(saved))
        saved(false);

    std::erase_if(keeping_, [](const platform::TaskHandle<KeptRecording>& task) { return task.isDone(); });
    keeping_.push_back(platform::spawn(queue_, [this, capture, place, entryID, pending] {
        return finishKeeping(capture, place, entryID, pending);
    }));
    return keeping_.back();
}

platform::Task<KeptRecording> AppStore::finishKeeping(std::filesystem::path capture,
                                                      std::filesystem::path place, platform::Uuid entryID,
                                                      std::shared_ptr<PendingSave> pending) {
    const std::weak_ptr<int> alive = lifetime();
    bool saved = false;
    if (pending->saved) {
        saved = *pending->saved;
    } else {
        auto outcome = platform::resumeWith<bool>(
            [pending](std::function<void(bool)> resume) { pending->resume = std::move(resume); });
        saved = co_await outcome;
    }
    if (alive.expired())
        co_return KeptRecording{};
    if (!saved) {
        // The save has reported its failure. The capture stays where it is, for a later start to keep; the
        // entry goes again.
        arrivals_.erase(place.string());
        undoUnsaved([entryID](LibraryState& library) {
            library.history.removeIf([&entryID](const Transcript& kept) { return kept.id == entryID; });
        });
        co_return KeptRecording{KeptRecording::Outcome::notSaved, capture, {}};
    }
    auto moving = moveIntoStorage(capture, place, false);
    const std::optional<std::string> failure = co_await std::move(moving);
    if (failure)
        co_return KeptRecording{KeptRecording::Outcome::notMoved, capture,
                                asSentence(*failure) + " The recording is preserved at " + capture.string() +
                                    " and moves to its history entry at the next start."};
    co_return KeptRecording{KeptRecording::Outcome::kept, place, {}};
}

platform::Task<std::optional<std::string>>
AppStore::moveIntoStorage(std::filesystem::path capture, std::filesystem::path place, bool leftovers) {
    const std::weak_ptr<int> alive = lifetime();
    const std::string key = place.string();
    if (const auto arriving = arrivals_.find(key); arriving != arrivals_.end())
        arriving->second.moving = true;
    // Across file systems (a temporary folder elsewhere) this copies the whole file: never on the main
    // thread.
    auto moving = platform::background([capture, place, leftovers] {
        if (leftovers)
            platform::private_files::removeLeftoverTemporaries(place);
        platform::private_files::moveFile(capture, place);
    });
    std::optional<std::string> failure;
    try {
        co_await moving;
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (alive.expired())
        co_return failure;
    // Moved, it has arrived; not moved, it stays on its way, so that a deletion of its entry takes it along.
    if (const auto arriving = arrivals_.find(key); arriving != arrivals_.end()) {
        if (failure)
            arriving->second.moving = false;
        else
            arrivals_.erase(arriving);
    }
    // A deletion of its entry meanwhile waited for the move.
    settleRemovals(*lastWritten_);
    co_return failure;
}

void AppStore::listUnreferencedRecording(const std::filesystem::path& file) {
    recordingStorage_->listRemovals({{file.string(), std::nullopt}});
}

bool AppStore::listDroppedRecordings(const LibraryState& document) {
    // Only the entries between what the two histories share can have changed.
    const TranscriptHistory& before = lastSaved_->history;
    const TranscriptHistory& after = document.history;
    const std::size_t prefix = TranscriptHistory::sharedPrefix(before, after);
    const std::size_t suffix =
        TranscriptHistory::sharedSuffix(before, after, std::min(before.size(), after.size()) - prefix);
    std::map<std::string, std::optional<std::string>> dropped;
    for (std::size_t index = prefix; index + suffix < before.size(); ++index) {
        const Transcript& entry = before[index];
        if (!entry.audioPath || !isManagedRecording(std::filesystem::path(*entry.audioPath)))
            continue;
        std::optional<std::string> capture;
        if (const auto arriving = arrivals_.find(*entry.audioPath); arriving != arrivals_.end())
            capture = arriving->second.capture.string();
        dropped.emplace(*entry.audioPath, std::move(capture));
    }
    if (dropped.empty())
        return true;
    for (const std::string& referenced : referencedAmong(after, dropped))
        dropped.erase(referenced);
    if (dropped.empty())
        return true;
    try {
        // While the folder preferences are unreadable nothing can be listed: the files go as before, with
        // only the instant between the save and their removal unguarded.
        recordingStorage_->listRemovals(dropped);
    } catch (const std::exception& failure) {
        setError("Could not save your changes: " + std::string(failure.what()));
        return false;
    }
    return true;
}

void AppStore::settleRemovals(const LibraryState& written) {
    const std::map<std::string, std::optional<std::string>> listed = recordingStorage_->state().removing;
    if (listed.empty())
        return;
    const std::unordered_set<std::string> onDisk = referencedAmong(written.history, listed);
    const std::unordered_set<std::string> latest = referencedAmong(lastSaved_->history, listed);
    const std::unordered_set<std::string> shown = referencedAmong(library_.history, listed);
    std::vector<std::string> removed;
    std::vector<std::string> referenced;
    for (const auto& [file, listedCapture] : listed) {
        if (onDisk.contains(file) && latest.contains(file)) {
            referenced.push_back(file); // the save that was to drop it never did, or it is referred to again
            continue;
        }
        if (onDisk.contains(file) || latest.contains(file) || shown.contains(file))
            continue; // a later save decides
        std::optional<std::filesystem::path> capture;
        if (listedCapture)
            capture = *listedCapture;
        if (const auto arriving = arrivals_.find(file); arriving != arrivals_.end()) {
            if (arriving->second.moving)
                continue; // the end of its move decides
            capture = arriving->second.capture;
            arrivals_.erase(arriving);
        }
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error)
            continue; // tried again by a later save or start
        if (capture) {
            platform::removeIgnoringErrors(*capture);
            platform::private_files::removeLeftoverTemporaries(file);
        }
        removed.push_back(file);
    }
    recordingStorage_->endRemovals(removed, referenced);
}

} // namespace vellorquin
