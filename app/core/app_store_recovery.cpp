#include "app/capture/capture_folder.h"
#include "app/capture/mixed_tracks.h"
#include "app/core/app_store.h"
#include "app/dictation/processing_task.h"
#include "app/library/failure_notice.h"
#include "app/library/platform_words.h"
#include "app/library/set_aside_libraries.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/file_removal.h"
#include "platform/file_status.h"
#include "platform/run_folder.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

// Captures that a run could not finish (it was killed, crashed or lost its power) are kept by the next start
// as history entries awaiting transcription; only then does the rest of that run's temporary work go.
namespace vellorquin {
namespace {

// How long a loose entry of the shared temporary folder must have stayed unchanged before a start takes it
// up: a copy of a version that kept its work loose there and still runs writes its captures every few
// seconds, and its other work well within this.
constexpr std::chrono::hours kLooseEntryQuiet{1};

// What a start says of a capture it kept with a new entry: one its recorder had finished (the run ended after
// the recording, before its entry was saved) is whole, and what was lost is its text; else the run ended
// while it recorded. Of a recording whose entry a run saved: that the run ended before it had finished it.
std::string keptMessage(std::optional<RecordingStorage::Recovered> recovered) {
    const std::string application(platform_words::kApplication);
    if (!recovered)
        return application +
               " ended before it had finished a recording; it is kept in History, awaiting transcription.";
    if (recovered == RecordingStorage::Recovered::whole)
        return application +
               " ended before the text of a finished recording was saved; the recording is kept in History, "
               "awaiting transcription.";
    return application + " ended during a recording; the audio recorded until then was recovered.";
}

std::string unreadableMessage(int count) {
    if (count == 1)
        return "An interrupted recording held no audio that could be read and was removed with its "
               "temporary files.";
    return std::to_string(count) +
           " interrupted recordings held no audio that could be read and were removed with their temporary "
           "files.";
}

std::string unreferencedMessage(std::size_t count) {
    if (count == 1)
        return "A recording in storage had no history entry; it is in History now, awaiting transcription.";
    return std::to_string(count) +
           " recordings in storage had no history entry; they are in History now, awaiting transcription.";
}

std::string titleOf(CaptureKind kind) {
    switch (kind) {
    case CaptureKind::dictation:
        return ProcessingTask::awaitingTitle(false);
    case CaptureKind::meetingSystem:
        return ProcessingTask::awaitingTitle(true, std::string(ProcessingTask::kMeetingTrackTitle));
    case CaptureKind::meetingMicrophone:
    case CaptureKind::meetingMix:
        break;
    }
    return ProcessingTask::awaitingTitle(true);
}

// The entries of a folder; none when it cannot be read.
std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

// A recording found in storage without an entry, as far as it can be read.
struct Unreferenced {
    std::filesystem::path file;
    bool meeting = false;
    double duration = 0;
    platform::Date written;
};

} // namespace

platform::Task<void> AppStore::recoverInterruptedCaptures(std::filesystem::path runs) {
    // Nothing can be kept in a library that may not be saved: all of it waits for a later start.
    if (!libraryWritable_)
        co_return;
    const std::weak_ptr<int> alive = lifetime();

    // Everything is looked at before anything waits, so that the captures whose entries were saved are on
    // their way before the user can delete such an entry.
    struct Run {
        std::optional<platform::run_folder::EndedRun> folder;
        std::vector<InterruptedCapture> captures;
    };
    std::vector<Run> ended;
    std::map<std::filesystem::path, std::filesystem::path> places; // by capture
    const auto resume = [&](std::vector<std::filesystem::path>& entries) {
        std::vector<InterruptedCapture> captures;
        for (auto& [capture, place] : resumeSavedCaptures(entries)) {
            captures.push_back({capture, *captureKindOf(capture.filename().string())});
            places.emplace(capture, place);
        }
        return captures;
    };
    // A capture whose deletion is under way goes with it: never kept again.
    const auto notLeaving = [this](std::vector<std::filesystem::path> entries) {
        std::erase_if(entries,
                      [this](const std::filesystem::path& entry) { return ledger_->isLeaving(entry); });
        return entries;
    };
    for (platform::run_folder::EndedRun& folder : platform::run_folder::takeEnded(runs)) {
        std::vector<std::filesystem::path> entries = notLeaving(entriesOf(folder.path()));
        std::vector<InterruptedCapture> captures = resume(entries);
        const std::vector<InterruptedCapture> interrupted = interruptedCaptures(entries);
        // A capture that does not count (a meeting's mix beside both its tracks, or a track beside its mix
        // alone) goes before any is kept: kept in part, the run's folder would tell another story to the
        // start after this one. The tracks a marked mix holds stay until it is kept, and go with it.
        const std::vector<std::filesystem::path> held = heldByMarkedMixes(entries);
        for (const std::filesystem::path& entry : entries)
            if (captureKindOf(entry.filename().string()) && platform::isRegularFileEntry(entry) &&
                std::ranges::find(interrupted, entry, &InterruptedCapture::file) == interrupted.end() &&
                std::ranges::find(held, entry) == held.end())
                removeInterruptedCapture(entry);
        std::ranges::copy(interrupted, std::back_inserter(captures));
        ended.push_back({std::move(folder), std::move(captures)});
    }
    // What versions that kept no folder per run left loose: the same rules, entry by entry.
    const std::vector<std::filesystem::path> looseEntries =
        platform::run_folder::looseEntries(runs, kLooseEntryQuiet);
    std::vector<std::filesystem::path> loose = notLeaving(looseEntries);
    std::vector<InterruptedCapture> looseCaptures = resume(loose);
    std::ranges::copy(interruptedCaptures(loose), std::back_inserter(looseCaptures));
    for (const std::filesystem::path& entry : looseEntries)
        if (std::ranges::find(looseCaptures, entry, &InterruptedCapture::file) == looseCaptures.end())
            platform::removeAllIgnoringErrors(entry);

    int unreadable = 0;
    const auto placeOf = [&places](const std::filesystem::path& capture) {
        const auto found = places.find(capture);
        return found == places.end() ? std::nullopt : std::optional(found->second);
    };
    for (Run& run : ended) {
        bool kept = true;
        for (const InterruptedCapture& capture : run.captures) {
            auto keeping = keepInterruptedCapture(capture, placeOf(capture.file), unreadable);
            const bool captureKept = co_await std::move(keeping);
            if (alive.expired())
                co_return;
            kept = kept && captureKept;
        }
        if (kept)
            run.folder->remove();
        run.folder.reset(); // its lock goes now, not once every run is done
    }
    for (const InterruptedCapture& capture : looseCaptures) {
        auto keeping = keepInterruptedCapture(capture, placeOf(capture.file), unreadable);
        const bool kept = co_await std::move(keeping);
        if (alive.expired())
            co_return;
        // Kept, it has moved into storage, unless it held no audio: then it goes like the rest.
        if (kept)
            removeInterruptedCapture(capture.file);
    }
    if (unreadable > 0)
        setError(unreadableMessage(unreadable));

    auto unreferenced = keepUnreferencedRecordings();
    co_await std::move(unreferenced);
}

std::map<std::filesystem::path, std::filesystem::path>
AppStore::resumeSavedCaptures(std::vector<std::filesystem::path>& entries) {
    std::map<std::filesystem::path, std::filesystem::path> places;
    // The places the history names, by their file names (a capture's place is named after its id).
    std::unordered_map<std::string, std::string> named;
    const auto name = [](const std::filesystem::path& capture) {
        const std::optional<platform::Uuid> id = captureIdOf(capture.filename().string());
        return id ? id->string() + capture.extension().string() : std::string();
    };
    const bool anyCapture = std::ranges::any_of(entries, [&name](const std::filesystem::path& entry) {
        return !name(entry).empty() && platform::isRegularFileEntry(entry);
    });
    if (!anyCapture)
        return places;
    for (const Transcript& entry : library_.history)
        if (entry.audioPath)
            named.try_emplace(std::filesystem::path(*entry.audioPath).filename().string(), *entry.audioPath);
    std::erase_if(entries, [&](const std::filesystem::path& entry) {
        const std::string placeName = name(entry);
        const auto found = placeName.empty() ? named.end() : named.find(placeName);
        if (found == named.end() || !platform::isRegularFileEntry(entry))
            return false;
        const std::filesystem::path target = found->second;
        // What a start's recovery that listed it found of it, to be said.
        const RecordingLedger::Arrival* listed = ledger_->arrival(target.string());
        const std::optional<RecordingStorage::Recovered> recovered =
            listed != nullptr ? listed->recovered : std::nullopt;
        // Listed before anything of it changes, also when its run saved its entry without listing it (its
        // lists could not be written): a start that ends before it is done with it leaves it to the next.
        ledger_->enter(target.string(), {.capture = entry,
                                         .step = RecordingLedger::Arrival::Step::saved,
                                         .keeper = RecordingLedger::Arrival::Keeper::recovery,
                                         .recovered = recovered});
        // Whole in its place already: a move across file systems had not removed its source yet. Listed, the
        // capture goes first: a start that ends next settles it in its place.
        if (platform::entryExists(target)) {
            recordingStorage_->writesSoFar()(); // the list that names it is on disk first
            platform::removeIgnoringErrors(entry);
            releaseMixedTracks(entry);
            ledger_->arrived(target.string(), library_.history, settlingEarlierArrivals());
            return true;
        }
        places.emplace(entry, target);
        return true;
    });
    return places;
}

platform::Task<bool> AppStore::keepInterruptedCapture(InterruptedCapture capture,
                                                      std::optional<std::filesystem::path> place,
                                                      int& unreadable) {
    const std::weak_ptr<int> alive = lifetime();
    if (place) {
        // Its entry's deletion meanwhile took it along.
        if (!ledger_->arrival(place->string()))
            co_return true;
        // The move makes the default folder again if it has gone, through the library folder's check; a
        // chosen folder never is made (a drive not connected).
        auto moving = moveIntoStorage(capture.file, *place, true);
        const std::optional<std::string> failure = co_await std::move(moving);
        if (alive.expired())
            co_return false;
        if (failure) {
            // Not moved (its folder refused, or gone): it stays for a later start, its entry waiting for it.
            setError(notMovedMessage(*place, capture.file, *failure, true));
            co_return false;
        }
        if (!ledger_->arrival(place->string()))
            co_return true; // deleted as it moved
        // The run that saved its entry ended before it was done with it.
        ledger_->arrived(place->string(), library_.history, settlingEarlierArrivals());
        co_return true;
    }

    auto completing = [capture] { return completeInterruptedCapture(capture, CompletedBy::aLaterStart); };
    CompletedCapture completed;
    try {
        completed = co_await platform::background(completing);
    } catch (const std::exception&) {
        co_return false; // what cannot be read or mended now stays as it is
    }
    if (alive.expired())
        co_return false;
    if (!completed.holdsAudio) {
        ++unreadable; // nothing to keep: it goes with the run's other work
        co_return true;
    }

    Transcript entry;
    entry.date = completed.endedAt;
    entry.title = titleOf(capture.kind);
    entry.mode = selectedMode().name;
    entry.duration = completed.duration;
    entry.isMeeting = capture.kind != CaptureKind::dictation;
    platform::TaskHandle<KeptRecording> keeping;
    const RecordingStorage::Recovered recovered =
        completed.whole ? RecordingStorage::Recovered::whole : RecordingStorage::Recovered::cutShort;
    try {
        keeping = keepCapture(capture.file, std::move(entry), KeptFor::recovery, recovered);
    } catch (const std::exception& failure) {
        // No place for it now (its folder refused, or gone): it stays in the run's folder for a later start.
        setError("An interrupted recording could not be kept in History: " +
                 asSentence(platform::reasonOf(failure)) + " It is preserved at " + capture.file.string() +
                 " until a later start keeps it.");
        co_return false;
    }
    co_await keeping.completion();
    if (alive.expired())
        co_return false;
    const KeptRecording kept = keeping.result();
    switch (kept.outcome) {
    case KeptRecording::Outcome::kept:
        // Said as it leaves the list: once, by this start or, should it end first, the next.
        ledger_->done(kept.audio.string(),
                      [this, place = kept.audio.string(), recovered] { sayKept(place, recovered); });
        co_return true;
    case KeptRecording::Outcome::deleted:
        co_return true;                   // its entry was deleted meanwhile, and the capture with it
    case KeptRecording::Outcome::waiting: // never for a recovery: a later start keeps it
    case KeptRecording::Outcome::notSaved:
        co_return false; // the save has reported its failure; the capture stays for a later start
    case KeptRecording::Outcome::notMoved:
        setError(kept.message);
        co_return false;
    }
    co_return false;
}

void AppStore::sayKept(const std::string& place, std::optional<RecordingStorage::Recovered> recovered) {
    setError(keptMessage(recovered) + std::string(ProcessingTask::kRecordingSavedSuffix) + place);
}

platform::Task<void> AppStore::keepUnreferencedRecordings() {
    // Only where every removal was listed (the folder preferences readable) and the history is the one the
    // recordings were kept for.
    if (recordingStorage_->loadError() || librarySetAside_)
        co_return;
    const std::weak_ptr<int> alive = lifetime();
    // Looked for off the main thread, in copies (they share the entries): a long history and a full folder
    // take a while.
    std::vector<TranscriptHistory> histories{library_.history, lastSaved_->history};
    std::set<std::string> skipped; // on their way into storage, or out of it
    for (const auto& [file, removal] : ledger_->leaving())
        skipped.insert(file);
    for (const auto& [file, arrival] : ledger_->arrivals())
        skipped.insert(file);
    const RecordingStorage::State& state = recordingStorage_->state();
    const std::filesystem::path meetings =
        state.meetingDirectory ? std::filesystem::path(*state.meetingDirectory) : std::filesystem::path();
    auto looking = platform::background([histories = std::move(histories), skipped = std::move(skipped),
                                         folder = recordingStorage_->defaultDirectory(),
                                         managed = state.managedFiles, meetings, root = root_] {
        std::unordered_set<std::string> referenced;
        for (const TranscriptHistory& history : histories)
            for (const Transcript& entry : history)
                if (entry.audioPath)
                    referenced.insert(*entry.audioPath);
        std::set<std::filesystem::path> candidates;
        for (const std::filesystem::path& file : entriesOf(folder))
            if (!file.filename().string().starts_with('.'))
                candidates.insert(file);
        candidates.insert(managed.begin(), managed.end());
        std::vector<Unreferenced> found;
        std::optional<SetAsideLibraries> setAside; // read only when a recording without an entry is found
        for (const std::filesystem::path& file : candidates) {
            if (referenced.contains(file.string()) || skipped.contains(file.string()) ||
                !platform::isRegularFileEntry(file))
                continue;
            if (!setAside)
                setAside.emplace(root);
            if (setAside->names(file.string()))
                continue; // it stays with the library set aside that names it
            Unreferenced recording{file, file.extension() == ".m4a" || file.parent_path() == meetings, 0, {}};
            try {
                recording.duration = platform::audio::probe(file).duration();
            } catch (const std::exception&) {
                continue; // no recording that can be read: left alone
            }
            struct stat status {};
            recording.written = ::stat(file.c_str(), &status) == 0
                                    ? platform::Date::fromTimespec(status.st_mtim)
                                    : platform::Date::now();
            found.push_back(std::move(recording));
        }
        return found;
    });
    std::vector<Unreferenced> found = co_await std::move(looking);
    if (alive.expired())
        co_return;
    // What began meanwhile to come into storage or to leave it is its own.
    std::erase_if(found, [this](const Unreferenced& recording) {
        const std::string file = recording.file.string();
        return ledger_->arrival(file) != nullptr || ledger_->leaving().contains(file) ||
               std::ranges::any_of(library_.history,
                                   [&file](const Transcript& entry) { return entry.audioPath == file; });
    });
    if (found.empty())
        co_return;

    std::unordered_set<platform::Uuid> added;
    updateLibrary([&](LibraryState& library) {
        for (const Unreferenced& recording : found) {
            Transcript entry;
            entry.date = recording.written;
            entry.title = ProcessingTask::awaitingTitle(recording.meeting);
            entry.mode = library.selectedMode().name;
            entry.duration = recording.duration;
            entry.isMeeting = recording.meeting;
            entry.audioPath = recording.file.string();
            added.insert(entry.id);
            library.history.insert(library.history.begin(), entry);
        }
    });
    auto saving = savedOrKept(lastSaved_->withHistory(library_.history));
    const SaveOutcome saved = co_await std::move(saving);
    if (alive.expired())
        co_return;
    // Kept to be saved again, they are in History and land with that save (or are found again by the next
    // start).
    if (saved != SaveOutcome::failed) {
        setError(unreferencedMessage(found.size()));
        co_return;
    }
    undoUnsaved([added](LibraryState& library) {
        library.history.removeIf([&added](const Transcript& entry) { return added.contains(entry.id); });
    });
}

} // namespace vellorquin
