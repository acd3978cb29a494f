#include "app/library/recording_ledger.h"

#include "app/library/failure_notice.h"
#include "platform/file_removal.h"
#include "platform/file_status.h"
#include "platform/private_files.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vellorquin {
namespace {

std::unordered_set<platform::Uuid> idsOf(const TranscriptHistory& history) {
    std::unordered_set<platform::Uuid> ids;
    ids.reserve(history.size());
    for (const Transcript& entry : history)
        ids.insert(entry.id);
    return ids;
}

// The places of `history`'s entries that `isPlace` picks, each with whether an entry that names it awaits its
// transcription (else they were all transcribed).
std::unordered_map<std::string, bool> namedPlaces(const TranscriptHistory& history,
                                                  const std::function<bool(const std::string&)>& isPlace) {
    std::unordered_map<std::string, bool> named;
    for (const Transcript& entry : history)
        if (entry.audioPath && isPlace(*entry.audioPath)) {
            bool& awaiting = named[*entry.audioPath];
            awaiting = awaiting || entry.raw.empty();
        }
    return named;
}

// Adds to `into` the ids of `added` it does not hold yet; true when it added any.
bool addMissing(std::vector<platform::Uuid>& into, const std::vector<platform::Uuid>& added) {
    bool changed = false;
    for (const platform::Uuid& id : added)
        if (std::ranges::find(into, id) == into.end()) {
            into.push_back(id);
            changed = true;
        }
    return changed;
}

// One that an entry names, in its place: to say that it was kept, or for the settings to decide on its audio.
void giveBack(RecordingLedger::Unfinished& unfinished, const std::string& place, bool awaiting,
              std::optional<RecordingStorage::Recovered> recovered) {
    if (awaiting)
        unfinished.awaiting.push_back({place, recovered});
    else
        unfinished.transcribed.push_back(place);
}

} // namespace

RecordingLedger::RecordingLedger(RecordingStorage& storage, Say say)
    : storage_(storage), say_(std::move(say)), leaving_(storage.state().removing),
      deleting_(storage.state().deleting) {
    for (const auto& [place, entering] : storage.state().entering) {
        Arrival arrival;
        if (entering.capture)
            arrival.capture = *entering.capture;
        arrival.recovered = entering.recovered;
        arrivals_.emplace(place, std::move(arrival));
    }
}

void RecordingLedger::enter(const std::string& place, Arrival arrival) {
    doneOnceWritten_.erase(place);
    arrivals_[place] = std::move(arrival);
    save();
}

void RecordingLedger::done(const std::string& place, const std::function<void()>& listed) {
    if (!listed) {
        arrivals_.erase(place);
        save();
        return;
    }
    // Whether the disk lists it, not whether this run does: a run may have taken it off in a write that did
    // not land, and a next start that finds it listed says it again. Known once the writes under way have
    // ended: decided then, on the main queue, so that a slow disk never holds up the window. It stays listed
    // until then, so that no write lands without it before the one that tells it.
    doneOnceWritten_.insert(place);
    storage_.whenWritten([this, alive = std::weak_ptr<int>(alive_), place, listed] {
        if (alive.expired())
            return;
        // Listed again meanwhile, it stays, as another arrival: only this one's end is said.
        if (doneOnceWritten_.erase(place) > 0)
            arrivals_.erase(place);
        if (storage_.enteringOnDisk(place)) {
            save(listed);
            return;
        }
        save();
        listed();
    });
}

RecordingLedger::Arrival* RecordingLedger::arrival(const std::string& place) {
    const auto found = arrivals_.find(place);
    return found == arrivals_.end() ? nullptr : &found->second;
}

const RecordingLedger::Arrival* RecordingLedger::arrival(const std::string& place) const {
    const auto found = arrivals_.find(place);
    return found == arrivals_.end() ? nullptr : &found->second;
}

std::filesystem::path RecordingLedger::fileOf(const std::filesystem::path& place) const {
    const Arrival* arriving = arrival(place.string());
    if (arriving != nullptr && arriving->readFromCapture())
        return *arriving->capture;
    return place;
}

void RecordingLedger::leave(const std::map<std::string, Removal>& files,
                            const std::vector<platform::Uuid>& deleted, const TranscriptHistory& written) {
    bool changed = false;
    for (const platform::Uuid& entry : deleted)
        changed = deleting_.insert(entry).second || changed;
    // The recordings no entry on disk names.
    std::unordered_set<std::string> unsaved;
    for (const auto& [file, removal] : files)
        unsaved.insert(file);
    for (auto entry = written.begin(); entry != written.end() && !unsaved.empty(); ++entry)
        if (entry->audioPath)
            unsaved.erase(*entry->audioPath);
    for (const auto& [file, removal] : files) {
        const bool neverOnDisk = unsaved.contains(file);
        const auto [listed, added] = leaving_.try_emplace(file, removal);
        Removal& known = listed->second;
        if (added) {
            known.unsaved = neverOnDisk;
            if (!neverOnDisk)
                known.staying.clear(); // kept only for one that is unsaved
            changed = true;
            continue;
        }
        if (known.unsaved && !neverOnDisk) {
            known.unsaved = false;
            known.staying.clear();
            changed = true;
        }
        if (known.unsaved)
            changed = addMissing(known.staying, removal.staying) || changed;
        if (removal.capture && known.capture != removal.capture) {
            known.capture = removal.capture;
            changed = true;
        }
        if (!removal.entries)
            continue;
        if (!known.entries) {
            known.entries.emplace();
            changed = true;
        }
        changed = addMissing(*known.entries, *removal.entries) || changed;
    }
    if (changed)
        save();
}

bool RecordingLedger::isLeaving(const std::filesystem::path& file) const {
    if (leaving_.contains(file.string()))
        return true;
    return std::ranges::any_of(leaving_, [&file](const auto& listed) {
        return listed.second.capture && std::filesystem::path(*listed.second.capture) == file;
    });
}

void RecordingLedger::restored(const TranscriptHistory& latest, bool saveUnderWay) {
    if (saveUnderWay || (leaving_.empty() && deleting_.empty()))
        return;
    const std::unordered_set<platform::Uuid> ids = idsOf(latest);
    std::unordered_set<std::string> referenced; // its reference is back: the recording stays
    for (const Transcript& entry : latest)
        if (entry.audioPath && leaving_.contains(*entry.audioPath))
            referenced.insert(*entry.audioPath);
    const auto isBack = [&ids](const platform::Uuid& id) { return ids.contains(id); };
    bool changed = std::erase_if(deleting_, isBack) > 0;
    changed =
        std::erase_if(leaving_,
                      [&referenced](const auto& listed) { return referenced.contains(listed.first); }) > 0 ||
        changed;
    for (auto& [file, removal] : leaving_)
        if (removal.entries && std::erase_if(*removal.entries, isBack) > 0)
            changed = true;
    if (changed)
        save();
}

void RecordingLedger::lost(const TranscriptHistory& written) {
    restored(written, false);
    if (settleUnsaved(written))
        save();
}

bool RecordingLedger::settleUnsaved(const TranscriptHistory& written) {
    if (std::ranges::none_of(leaving_, [](const auto& listed) { return listed.second.unsaved; }))
        return false;
    const std::unordered_set<platform::Uuid> ids = idsOf(written);
    std::unordered_set<std::string> named;
    for (const Transcript& entry : written)
        if (entry.audioPath && leaving_.contains(*entry.audioPath))
            named.insert(*entry.audioPath);
    for (auto listed = leaving_.begin(); listed != leaving_.end();) {
        Removal& removal = listed->second;
        if (!removal.unsaved) {
            ++listed;
        } else if (named.contains(listed->first) ||
                   std::ranges::any_of(removal.staying,
                                       [&ids](const auto& id) { return ids.contains(id); })) {
            removal.unsaved = false; // saved after all: it goes like any other
            removal.staying.clear();
            ++listed;
        } else {
            listed = leaving_.erase(listed);
        }
    }
    return true;
}

void RecordingLedger::saved(const TranscriptHistory& written, const TranscriptHistory& latest,
                            const TranscriptHistory& shown) {
    // Most saves find nothing to do: a long history is looked through only when something waits for one.
    if (leaving_.empty() && deleting_.empty() && std::ranges::none_of(arrivals_, [](const auto& arriving) {
            return arriving.second.step == Arrival::Step::listed;
        }))
        return;
    bool changed = false;
    if (!deleting_.empty()) {
        const std::unordered_set<platform::Uuid> onDisk = idsOf(written);
        const std::unordered_set<platform::Uuid> inLatest = idsOf(latest);
        // Deleted on disk, or brought back.
        changed = std::erase_if(deleting_, [&](const platform::Uuid& id) {
                      return !onDisk.contains(id) || inLatest.contains(id);
                  }) > 0;
    }
    // The listed paths a history refers to.
    const auto referencedIn = [this](const TranscriptHistory& history) {
        std::unordered_set<std::string> referenced;
        for (const Transcript& entry : history)
            if (entry.audioPath &&
                (arrivals_.contains(*entry.audioPath) || leaving_.contains(*entry.audioPath)))
                referenced.insert(*entry.audioPath);
        return referenced;
    };
    const std::unordered_set<std::string> onDisk = referencedIn(written);
    for (auto& [place, arriving] : arrivals_)
        if (arriving.step == Arrival::Step::listed && onDisk.contains(place))
            arriving.step = arriving.capture ? Arrival::Step::saved : Arrival::Step::inPlace;
    if (leaving_.empty()) {
        if (changed)
            save();
        return;
    }
    const std::unordered_set<std::string> inLatest = referencedIn(latest);
    const std::unordered_set<std::string> inShown = referencedIn(shown);
    // Whether the save that drops a recording leaving that is unsaved is on disk: `written` is the latest
    // history, or holds an entry that save keeps without it. Looked at only for such a recording.
    std::optional<bool> writtenIsLatest;
    std::optional<std::unordered_set<platform::Uuid>> writtenIds;
    const auto dropOnDisk = [&](const Removal& removal) {
        if (!writtenIsLatest)
            writtenIsLatest = written == latest;
        if (*writtenIsLatest || removal.staying.empty())
            return *writtenIsLatest;
        if (!writtenIds)
            writtenIds = idsOf(written);
        return std::ranges::any_of(
            removal.staying, [&writtenIds](const platform::Uuid& id) { return writtenIds->contains(id); });
    };
    for (auto listed = leaving_.begin(); listed != leaving_.end();) {
        const std::string& file = listed->first;
        if (listed->second.unsaved && onDisk.contains(file)) {
            listed->second.unsaved = false; // the disk holds an entry that names it
            listed->second.staying.clear();
            changed = true;
        }
        if (onDisk.contains(file) && inLatest.contains(file)) {
            // The save that was to drop it never did, or an entry refers to it again.
            listed = leaving_.erase(listed);
            changed = true;
            continue;
        }
        if (onDisk.contains(file) || inLatest.contains(file) || inShown.contains(file)) {
            ++listed; // a later save decides
            continue;
        }
        if (listed->second.unsaved && !dropOnDisk(listed->second)) {
            ++listed; // a save older than its entry's names it no more than the one that drops it
            continue;
        }
        std::optional<std::filesystem::path> capture;
        if (listed->second.capture)
            capture = *listed->second.capture;
        if (const auto arriving = arrivals_.find(file); arriving != arrivals_.end()) {
            if (arriving->second.step == Arrival::Step::moving) {
                ++listed; // the end of its move decides
                continue;
            }
            if (arriving->second.capture)
                capture = arriving->second.capture;
            arrivals_.erase(arriving);
            changed = true;
        }
        if (!remove(file, capture)) {
            ++listed;
            continue;
        }
        listed = leaving_.erase(listed);
        changed = true;
    }
    if (changed)
        save();
}

bool RecordingLedger::remove(const std::string& file, std::optional<std::filesystem::path> capture) {
    if (const std::optional<std::string> failure = storage_.removeRecording(file)) {
        tell(file, "The recording " + file + " could not be removed: " + asSentence(*failure) +
                       " It stays until a later save or start removes it.");
        return false;
    }
    if (capture) {
        platform::removeIgnoringErrors(*capture);
        (void)storage_.removeCopyLeftovers(file); // what a move into it cut short left, unless refused now
    }
    gone_.push_back(file);
    return true;
}

void RecordingLedger::tell(const std::string& file, const std::string& message) {
    if (say_ && told_.insert(file).second)
        say_(message);
}

bool RecordingLedger::finishDeletions(TranscriptHistory& history) {
    if (leaving_.empty() && deleting_.empty())
        return false;
    std::unordered_set<platform::Uuid> deleted(deleting_.begin(), deleting_.end());
    for (const auto& [file, removal] : leaving_)
        if (removal.entries)
            deleted.insert(removal.entries->begin(), removal.entries->end());
    bool listChanged = false;
    for (const Transcript& entry : history) {
        if (!entry.audioPath || deleted.contains(entry.id))
            continue;
        const auto listed = leaving_.find(*entry.audioPath);
        if (listed == leaving_.end())
            continue;
        // It stays with an entry that keeps it: one an earlier version listed, whose save never reached the
        // disk; or one that awaits its transcription, whose text never did.
        if (!listed->second.entries || entry.raw.empty()) {
            leaving_.erase(listed);
            listChanged = true;
        }
    }
    // One whose entries the disk never held stays where it is, for what keeps it (the recovery keeps a
    // capture), unless the disk holds what dropped it.
    listChanged = settleUnsaved(history) || listChanged;
    bool changed = !deleted.empty() && history.removeIf([&deleted](const Transcript& entry) {
        return deleted.contains(entry.id);
    }) > 0;
    for (std::size_t index = 0; index < history.size(); ++index) {
        const Transcript& entry = history[index];
        if (entry.audioPath && leaving_.contains(*entry.audioPath)) {
            history.edit(index, [](Transcript& kept) { kept.audioPath.reset(); });
            changed = true;
        }
    }
    if (listChanged)
        save();
    return changed;
}

RecordingLedger::Unfinished RecordingLedger::settleArrivals(const TranscriptHistory& history,
                                                            const Settling& settling) {
    Unfinished unfinished;
    if (arrivals_.empty())
        return unfinished;
    const std::unordered_map<std::string, bool> named =
        namedPlaces(history, [this](const std::string& place) { return arrivals_.contains(place); });
    std::vector<std::string> settled; // taken off the list once `found` has run
    for (auto& [place, arrival] : arrivals_) {
        // A copy into it cut short; through the library folder's check, as every removal from its folder.
        std::optional<std::string> failure = storage_.removeCopyLeftovers(place);
        const auto entry = named.find(place);
        if (entry != named.end() && arrival.capture && platform::isRegularFileEntry(*arrival.capture)) {
            // Its entry is on disk: the recovery moves it (and says why, should its folder refuse it).
            arrival.step = Arrival::Step::saved;
            arrival.keeper = Arrival::Keeper::recovery;
            continue;
        }
        const bool inPlace = platform::entryExists(place);
        if (!failure && entry == named.end() && !arrival.capture && inPlace)
            failure = storage_.removeRecording(place); // a copy whose entry never reached the disk
        if (failure) {
            // Its folder refused (a link or another user's folder in its place) or failed: nothing of it is
            // settled, and it stays listed as it is, for a later start.
            arrival.keeper = Arrival::Keeper::recovery;
            tell(place, "What an earlier run left at " + place + " could not be removed: " +
                            asSentence(*failure) + " It stays until a later start removes it.");
            continue;
        }
        if (entry != named.end() && inPlace)
            giveBack(unfinished, place, entry->second, arrival.recovered);
        settled.push_back(place);
    }
    if (settling.found)
        settling.found(unfinished);
    for (const std::string& place : settled)
        arrivals_.erase(place);
    save([listed = settling.listed, unfinished] {
        if (listed)
            listed(unfinished);
    });
    return unfinished;
}

void RecordingLedger::arrived(const std::string& place, const TranscriptHistory& history,
                              const Settling& settling) {
    Unfinished unfinished;
    const std::unordered_map<std::string, bool> named =
        namedPlaces(history, [&place](const std::string& other) { return other == place; });
    if (!named.empty()) {
        const Arrival* listed = arrival(place);
        giveBack(unfinished, place, named.begin()->second, listed ? listed->recovered : std::nullopt);
    }
    if (settling.found)
        settling.found(unfinished);
    done(place, [listed = settling.listed, unfinished] {
        if (listed)
            listed(unfinished);
    });
}

void RecordingLedger::settleSetAside(const std::function<bool(const std::string& file)>& named) {
    arrivals_.clear();
    deleting_.clear();
    for (auto listed = leaving_.begin(); listed != leaving_.end();) {
        if (listed->second.unsaved || named(listed->first) || remove(listed->first, listed->second.capture))
            listed = leaving_.erase(listed);
        else
            ++listed; // tried again by a later start
    }
    save();
}

void RecordingLedger::save(const std::function<void()>& written) {
    if (written)
        untold_.push_back(written);
    std::map<std::string, RecordingStorage::Entering> entering;
    for (const auto& [place, arrival] : arrivals_)
        entering.emplace(place, RecordingStorage::Entering{
                                    arrival.capture ? std::optional(arrival.capture->string()) : std::nullopt,
                                    arrival.recovered});
    // A write that fails keeps them for the next one that succeeds: none is told before the disk holds what
    // it is told of, and none is dropped, not even when one before it throws (that failure goes on once all
    // are told).
    const auto tell = [this] {
        std::exception_ptr failure;
        for (const std::function<void()>& told : std::exchange(untold_, {})) {
            try {
                told();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    // With nothing to tell, the write may be made off the main thread (RecordingStorage::writeInBackground).
    const std::function<void()> told = untold_.empty() ? std::function<void()>() : tell;
    if (storage_.saveTransit(std::move(entering), leaving_, deleting_, gone_, told) || storage_.loadError())
        gone_.clear();
}

} // namespace vellorquin
