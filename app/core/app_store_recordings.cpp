#include "app/capture/capture_folder.h"
#include "app/capture/mixed_tracks.h"
#include "app/core/app_store.h"
#include "app/dictation/processing_task.h"
#include "app/library/failure_notice.h"
#include "app/library/platform_words.h"
#include "app/library/set_aside_libraries.h"
#include "platform/error.h"
#include "platform/file_removal.h"
#include "platform/file_status.h"
#include "platform/private_files.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

// Recordings entering storage and leaving it, so that whatever instant a run ends at, every recording in
// storage belongs to an entry after the next start, no deleted one comes back, and one the run could not
// finish is said to be kept. The ledger (RecordingLedger) lists both ways.
//
// A capture enters with its entry saved first, naming the place the capture is to go to after the capture's
// own id; it is moved there once that save is on disk. A run that ends in between leaves the capture in its
// run's folder, and the next start finds the entry by the capture's name and completes the move. A save the
// disk refuses for a time leaves the entry in the history and the capture where it is, read there, until a
// later save is on disk. The capture stays listed as entering until the run is done with it (moved, and
// transcribed when it was to be at once): a run that ends before that is said so by the next start.
//
// A capture whose move fails (no room in storage, its folder gone) stays where it is, read there, and its
// entry names its place: the move is tried again every few seconds while the run goes on, once the place has
// room for it, and by the next start.
//
// A recording leaves once a save without its last reference is on disk. It is listed as leaving, with the
// entries that save deletes (and the entries without a recording, listed apart), before the save is handed
// over, so that a run that ends in between leaves it listed: the next start finishes the deletion. A
// recording whose entry never reached the disk leaves only with a save of everything listed, and never by a
// later start: a run that ends first leaves it on its way in, and the next start keeps it, as the quit says.
// A list that cannot be saved is kept in memory, and the file goes after the save all the same. The lists are
// written off the main thread, so that a slow disk never holds up the window, yet in this order: the
// library's writer writes a save only once the lists handed over before it are written, and a file is moved
// or copied in only once the list that names it is. A change whose save fails for good is taken back in the
// window, in the next document and in these lists in one step (undoUnsaved); one whose save is kept to be
// tried again stays, and lands with that save.
namespace vellorquin {

// A save's outcome, for a keeping that may begin to wait for it after it has arrived.
struct AppStore::PendingSave {
    std::optional<bool> saved;
    bool kept = false; // not saved, but kept to be saved again
    // Where the waiting keeping leaves what resumes it. Owned by the save's callback alone: the keeping owns
    // this state, so were it owned here, a callback dropped uncalled (the store ended first) would leave the
    // keeping holding itself, never freed. Gone, the keeping ends as cancelled.
    std::weak_ptr<std::function<void(bool)>> resume;
};

platform::TaskHandle<KeptRecording> AppStore::keepCapture(const std::filesystem::path& capture,
                                                          Transcript entry) {
    return keepCapture(capture, std::move(entry), KeptFor::transcription);
}

platform::TaskHandle<KeptRecording>
AppStore::keepCapture(const std::filesystem::path& capture, Transcript entry, KeptFor purpose,
                      std::optional<RecordingStorage::Recovered> recovered) {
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
    ledger_->enter(place.string(), {.capture = capture,
                                    .keeper = RecordingLedger::Arrival::Keeper::keeping,
                                    .transcribing = purpose == KeptFor::transcription,
                                    .recovered = recovered});
    // Handed over now, not when the keeping task begins: a quit that follows writes it.
    auto pending = std::make_shared<PendingSave>();
    auto resume = std::make_shared<std::function<void(bool)>>();
    pending->resume = resume;
    const auto ended = [pending, resume](bool done, bool kept) {
        pending->kept = kept;
        if (*resume)
            std::exchange(*resume, {})(done);
        else
            pending->saved = done;
    };
    if (!persistHistory([this, ended](bool done) { ended(done, !done && lastSaveKept_); }))
        ended(false, false);

    std::erase_if(keeping_, [](const platform::TaskHandle<KeptRecording>& task) { return task.isDone(); });
    keeping_.push_back(platform::spawn(queue_, [this, capture, place, entryID, pending, purpose] {
        return finishKeeping(capture, place, entryID, pending, purpose == KeptFor::recovery);
    }));
    return keeping_.back();
}

platform::Task<KeptRecording> AppStore::finishKeeping(std::filesystem::path capture,
                                                      std::filesystem::path place, platform::Uuid entryID,
                                                      std::shared_ptr<PendingSave> pending, bool byRecovery) {
    using Keeper = RecordingLedger::Arrival::Keeper;
    const std::weak_ptr<int> alive = lifetime();
    bool saved = false;
    if (pending->saved) {
        saved = *pending->saved;
    } else {
        auto outcome = platform::resumeWith<bool>([pending](std::function<void(bool)> resume) {
            if (const auto waiting = pending->resume.lock())
                *waiting = std::move(resume);
        });
        saved = co_await outcome;
    }
    if (alive.expired())
        co_return KeptRecording{};
    // Its entry's deletion, carried by the same save or made since, took the capture along.
    RecordingLedger::Arrival* arrival = ledger_->arrival(place.string());
    if (arrival == nullptr || arrival->capture != capture)
        co_return KeptRecording{KeptRecording::Outcome::deleted, capture, {}};
    if (!saved && pending->kept && !byRecovery) {
        // The entry stays, shown with the capture's audio, and is saved by the save that is tried again; the
        // capture moves then. (A start's recovery keeps it at a later start instead.)
        arrival->keeper = Keeper::store;
        objectWillChange();
        co_return KeptRecording{KeptRecording::Outcome::waiting, place,
                                "Its history entry is not saved yet: the recording stays at " +
                                    capture.string() + " until it is."};
    }
    if (!saved) {
        // The save has reported its failure. The capture stays where it is, for a later start to keep; the
        // entry goes again.
        ledger_->done(place.string());
        undoUnsaved([entryID](LibraryState& library) {
            library.history.removeIf([&entryID](const Transcript& kept) { return kept.id == entryID; });
        });
        co_return KeptRecording{KeptRecording::Outcome::notSaved, capture, {}};
    }
    auto moving = moveIntoStorage(capture, place, false);
    const std::optional<std::string> failure = co_await std::move(moving);
    if (alive.expired())
        co_return KeptRecording{};
    arrival = ledger_->arrival(place.string());
    if (!arrival)
        co_return KeptRecording{KeptRecording::Outcome::deleted, capture, {}}; // deleted while it moved
    arrival->keeper = byRecovery ? Keeper::recovery : Keeper::store;
    endArrivals(); // one whose move failed is tried again
    if (failure) {
        co_return KeptRecording{KeptRecording::Outcome::notMoved, place,
                                notMovedMessage(place, capture, *failure, byRecovery)};
    }
    co_return KeptRecording{KeptRecording::Outcome::kept, place, {}};
}

std::string AppStore::notMovedMessage(const std::filesystem::path& place,
                                      const std::filesystem::path& capture, const std::string& failure,
                                      bool byRecovery) {
    return "The recording could not be moved to " + place.string() + ": " + asSentence(failure) +
           " It is preserved at " + capture.string() + " and moves to its history entry " +
           (byRecovery ? "at the next start." : "as soon as it can.");
}

platform::Task<std::optional<std::string>>
AppStore::moveIntoStorage(std::filesystem::path capture, std::filesystem::path place, bool leftovers) {
    const std::weak_ptr<int> alive = lifetime();
    using Step = RecordingLedger::Arrival::Step;
    const std::string key = place.string();
    if (RecordingLedger::Arrival* arrival = ledger_->arrival(key))
        arrival->step = Step::moving;
    // Across file systems (a temporary folder elsewhere) this copies the whole file: never on the main
    // thread.
    // Into the default folder through the library folder's check, as every writer into it.
    std::optional<FolderInLibrary> inLibrary;
    if (place.parent_path() == recordingStorage_->defaultDirectory())
        inLibrary = recordingStorage_->defaultFolder();
    // Moved once the list that names it is on disk (written off the main thread as well).
    const std::function<void()> listed = recordingStorage_->writesSoFar();
    auto moving = platform::background([capture, place, leftovers, inLibrary, listed] {
        listed();
        if (!inLibrary) {
            if (leftovers)
                platform::private_files::removeLeftoverTemporaries(place);
            platform::private_files::moveFile(capture, place);
            releaseMixedTracks(capture); // a meeting's mix in its place holds its tracks
            return;
        }
        const platform::FileDescriptor folder = std::move(*inLibrary->open(true));
        const std::string name = place.filename().string();
        if (leftovers)
            platform::private_files::removeLeftoverTemporariesAt(folder.get(), name);
        platform::private_files::moveFileInto(capture, folder.get(), name);
        releaseMixedTracks(capture);
    });
    std::optional<std::string> failure;
    try {
        co_await moving;
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = platform::reasonOf(error); // the path is the caller's to say
    }
    if (alive.expired())
        co_return failure;
    // Moved, it has arrived; not moved, it stays on its way, so that a deletion of its entry takes it along.
    if (RecordingLedger::Arrival* arrival = ledger_->arrival(key)) {
        arrival->step = failure ? Step::failed : Step::inPlace;
        objectWillChange(); // its audio is read from its place now
    }
    // A deletion of its entry meanwhile waited for the move.
    ledger_->saved(lastWritten_->history, lastSaved_->history, library_.history);
    endArrivals();
    co_return failure;
}

std::filesystem::path AppStore::recordingFile(const std::filesystem::path& recording) const {
    return ledger_->fileOf(recording);
}

void AppStore::listArrivingCopy(const std::filesystem::path& file) {
    ledger_->enter(file.string(), {.capture = std::nullopt});
    recordingStorage_->writesSoFar()(); // the copy is written once the list that names it is on disk
}

void AppStore::arrivingCopyFailed(const std::filesystem::path& file) {
    ledger_->done(file.string()); // copyFile leaves nothing of a copy that failed
}

void AppStore::listRetriedRecording(const std::filesystem::path& audio,
                                    const std::optional<platform::Uuid>& replacing) {
    if (!replacing || !isManagedRecording(audio))
        return;
    const std::string place = audio.string();
    if (RecordingLedger::Arrival* arriving = ledger_->arrival(place)) {
        arriving->transcribing = true; // on its way still: the work reads it where it is
        return;
    }
    const bool awaiting = std::ranges::any_of(library_.history, [&](const Transcript& entry) {
        return entry.id == *replacing && entry.audioPath == place && entry.raw.empty();
    });
    if (awaiting && platform::isRegularFileEntry(audio))
        ledger_->enter(place, {.step = RecordingLedger::Arrival::Step::inPlace, .transcribing = true});
}

void AppStore::listDroppedRecordings(const LibraryState& document) {
    // Only the entries between what the two histories share can have changed.
    const TranscriptHistory& before = lastSaved_->history;
    const TranscriptHistory& after = document.history;
    const std::size_t prefix = TranscriptHistory::sharedPrefix(before, after);
    const std::size_t suffix =
        TranscriptHistory::sharedSuffix(before, after, std::min(before.size(), after.size()) - prefix);
    if (prefix + suffix >= before.size())
        return; // nothing of `before` changed: entries were only added
    // The entries the document deletes: those of the changed part that are no longer there.
    std::unordered_set<platform::Uuid> staying;
    for (std::size_t index = prefix; index + suffix < after.size(); ++index)
        staying.insert(after[index].id);
    std::map<std::string, RecordingLedger::Removal> dropped;
    std::vector<const Transcript*> referring; // the entries of `before` that referred to them
    std::vector<platform::Uuid> deleted;      // the entries deleted without a recording leaving with them
    for (std::size_t index = prefix; index + suffix < before.size(); ++index) {
        const Transcript& entry = before[index];
        if (!entry.audioPath || !isManagedRecording(std::filesystem::path(*entry.audioPath))) {
            if (!staying.contains(entry.id))
                deleted.push_back(entry.id);
            continue;
        }
        RecordingLedger::Removal removal{std::nullopt, std::vector<platform::Uuid>{}};
        if (const RecordingLedger::Arrival* arriving = ledger_->arrival(*entry.audioPath);
            arriving != nullptr && arriving->readFromCapture())
            removal.capture = arriving->capture->string();
        dropped.emplace(*entry.audioPath, std::move(removal));
        referring.push_back(&entry);
    }
    if (!dropped.empty())
        for (const Transcript& entry : after) // referred to elsewhere, it stays
            if (entry.audioPath)
                dropped.erase(*entry.audioPath);
    for (const Transcript* entry : referring) {
        const auto listed = dropped.find(*entry->audioPath);
        if (staying.contains(entry->id)) {
            if (listed != dropped.end())
                listed->second.staying.push_back(entry->id);
            continue;
        }
        if (listed != dropped.end())
            listed->second.entries->push_back(entry->id);
        else
            deleted.push_back(entry->id);
    }
    if (!dropped.empty() || !deleted.empty())
        ledger_->leave(dropped, deleted, lastWritten_->history);
}

void AppStore::recordingsSaved(const LibraryState& written) {
    ledger_->saved(written.history, lastSaved_->history, library_.history);
    moveSavedArrivals();
    endArrivals();
}

void AppStore::moveSavedArrivals() {
    using Arrival = RecordingLedger::Arrival;
    if (isFinishingCapture_ || processingID_)
        return;
    std::erase_if(moves_, [](const platform::TaskHandle<void>& task) { return task.isDone(); });
    std::vector<std::pair<std::filesystem::path, std::string>> due; // capture, place
    for (const auto& [place, arrival] : ledger_->arrivals())
        if (arrival.capture && arrival.keeper == Arrival::Keeper::store &&
            (arrival.step == Arrival::Step::saved || arrival.step == Arrival::Step::failed))
            due.emplace_back(*arrival.capture, place);
    for (const auto& [capture, place] : due) {
        ledger_->arrival(place)->step = Arrival::Step::moving; // never taken up twice
        moves_.push_back(platform::spawn(queue_, [this, capture, place]() -> platform::Task<void> {
            auto moving = moveIntoStorage(capture, place, false);
            co_await std::move(moving);
        }));
    }
}

void AppStore::endArrivals() {
    using Arrival = RecordingLedger::Arrival;
    // A work that transcribes a recording is never done with it in a run that quits before it has: the next
    // start says that it awaits its transcription.
    const bool working = isFinishingCapture_ || processingID_ || isTerminating_;
    std::vector<std::string> finished;
    bool failed = false;
    for (const auto& [place, arrival] : ledger_->arrivals()) {
        if (arrival.keeper != Arrival::Keeper::store)
            continue;
        if (arrival.step == Arrival::Step::inPlace && !(arrival.transcribing && working))
            finished.push_back(place);
        failed = failed || arrival.step == Arrival::Step::failed;
    }
    for (const std::string& place : finished)
        ledger_->done(place);
    // While a capture whose move failed waits, its move is tried again every kSaveRetryInterval; the tries
    // end with the last of them, moved or dropped. A move under way is marked moving, so a tick never takes
    // it up twice.
    if (!failed)
        moveRetryTimer_.invalidate();
    else if (!moveRetryTimer_.isValid())
        moveRetryTimer_ =
            platform::RepeatingTimer::schedule(queue_, kSaveRetryInterval, [this] { moveSavedArrivals(); });
}

void AppStore::dropAudioNotKept(const std::vector<std::string>& places) {
    if (places.empty() || library_.settings.retainAudio)
        return;
    const std::unordered_set<std::string> dropped(places.begin(), places.end());
    std::vector<std::size_t> at;
    for (std::size_t index = 0; index < library_.history.size(); ++index) {
        const Transcript& entry = library_.history[index];
        if (entry.audioPath && !entry.raw.empty() && dropped.contains(*entry.audioPath))
            at.push_back(index);
    }
    if (at.empty())
        return;
    updateLibrary([&at](LibraryState& library) {
        for (const std::size_t index : at)
            library.history.edit(index, [](Transcript& entry) { entry.audioPath.reset(); });
    });
    persistHistory(); // the recordings go once it is on disk
}

void AppStore::settleRecordingsAtStart() {
    // A write of the lists that a run's end cut short.
    recordingStorage_->removeLeftovers();
    if (const std::optional<std::string>& unreadable = recordingStorage_->loadError()) {
        setError(RecordingStorage::unreadableMessage(*unreadable));
        setStatus(std::string(kNeedsAttentionStatus));
    }
    if (!libraryWritable_)
        return; // nothing may be saved: everything stays listed for a later start
    if (librarySetAside_) {
        // The history the lists were made against is set aside: what was on its way in stays where it is, and
        // what was leaving goes, as nothing in the new history refers to it, unless the set-aside copy names
        // it.
        const SetAsideLibraries setAside(root_);
        ledger_->settleSetAside([&setAside](const std::string& file) { return setAside.names(file); });
        return;
    }
    bool changed = false;
    if (!ledger_->leaving().empty() || !ledger_->deleting().empty())
        updateLibrary(
            [this, &changed](LibraryState& library) { changed = ledger_->finishDeletions(library.history); });
    if (changed)
        persistHistory(); // the files go once it is on disk
    else
        ledger_->saved(library_.history, library_.history, library_.history);
    ledger_->settleArrivals(library_.history, settlingEarlierArrivals());
}

RecordingLedger::Settling AppStore::settlingEarlierArrivals() {
    return {
        // Transcribed, the run ended before its final save dropped the audio that the settings do not keep:
        // listed as leaving before it leaves the list of arrivals.
        [this](const RecordingLedger::Unfinished& found) { dropAudioNotKept(found.transcribed); },
        // Said as they leave the list: once, by this start or, should it end first, the next.
        [this](const RecordingLedger::Unfinished& found) {
            for (const RecordingLedger::Unfinished::Awaiting& kept : found.awaiting)
                sayKept(kept.place, kept.recovered);
        }};
}

} // namespace vellorquin
