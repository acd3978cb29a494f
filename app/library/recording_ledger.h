#pragma once

#include "app/library/recording_storage.h"
#include "app/library/transcript_history.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellorquin {

// The application's recordings on their way into storage and out of it, and the history entries on their way
// out, so that whatever instant a run ends at, every recording in storage belongs to a saved history entry
// after the next start, no deletion is half done or undone, and a recording the run could not finish is said
// to be kept. Three lists, each with one meaning, kept in "recording-storage.json" (RecordingStorage::State):
// - entering ("entering"): a recording on its way in, by the place its entry names: a capture, moved there
//   once a save that names the place is on disk, or a copy written there before its entry is saved; and a
//   recording in its place that a retry transcribes for an entry awaiting its text. Listed before that save
//   is handed over (or the retry begins), and until this run is done with it; with what a start's recovery
//   found of a capture it kept, which the next start says should that one end first.
// - leaving ("removing"): a recording that a save drops the last reference to, with the entries that save
//   deletes. Listed before that save is handed over, and until the file is removed once a save without it is
//   on disk and nothing refers to it any more. One that no entry on disk names as it is listed (its entry
//   never reached the disk) is marked so ("unsaved"), with the entries its save keeps without it: a save
//   older than its entry does not name it either, so only a save of everything listed, or one that holds
//   such an entry, removes it; and a later start whose disk holds neither never removes it, as nothing there
//   says that it was ever kept: it keeps it as what was on its way in.
// - deleting ("deleting"): the entries a save deletes that no recording leaving carries (those without
//   audio), listed and settled the same way, so that a deletion of many entries is finished whole or not at
//   all.
// A later start completes what a run left: it finishes the deletions listed, keeps a recording whose entry
// reached the disk (and says so when the entry still awaits its transcription), and removes a copy no saved
// entry names, and what a copy cut short left beside its place. It never takes a recording from an entry on
// disk that still awaits its transcription: the save that dropped it, which held what replaced it, never
// landed. A change that is taken back (its save failed for good, or a quit lost it) is taken off the lists in
// the same step (restored). While the preferences file cannot be read the lists are held beside it
// (RecordingStorage::transitPath); lists that cannot be written at all (a full disk) are kept here and saved
// with a later change; the files go after the save all the same. Main thread only; the storage may write the
// lists off it, in order (RecordingStorage::writeInBackground), all but those with something to tell.
class RecordingLedger {
public:
    using Removal = RecordingStorage::Removal;

    // A recording on its way in, as this run knows it.
    struct Arrival {
        // Where it is on its way; each step follows the one before (a copy is in its place from the start and
        // goes from listed to inPlace once its entry is saved).
        enum class Step {
            listed,  // no save that names its place is on disk yet
            saved,   // a save that names its place is on disk: the capture is to be moved there
            moving,  // the capture is being moved (the end of the move decides what a deletion does)
            failed,  // its move failed: the capture stays where it was until a later try or start moves it
            inPlace, // in its place, named by its saved entry
        };
        // Who takes it on from here.
        enum class Keeper {
            keeping,  // the keeping that listed it: it waits for its entry's save and moves it itself
            store,    // the store: it moves it after a later save names it, and is done with it once in place
            recovery, // a start's recovery, which moves it, says that it was kept, and is then done with it;
                      // or a later start, when this one could not settle it (its folder refused)
        };

        // None: a copy written in its place, or a recording in its place already that a retry transcribes.
        std::optional<std::filesystem::path> capture = std::nullopt;
        Step step = Step::listed;
        Keeper keeper = Keeper::store;
        // A work of this run transcribes it (the one that captured it, or a retry): the run is done with it
        // only once that work has ended, and never when it quits before.
        bool transcribing = false;
        // What a start's recovery found of the capture it kept with a new entry: the next start says the same
        // of it should this one end before it said so. None for a recording of this run, of which the next
        // start says that the run ended before it had finished it.
        std::optional<RecordingStorage::Recovered> recovered = std::nullopt;

        // Where its audio is read now: the capture until it has arrived.
        bool readFromCapture() const { return capture.has_value() && step != Step::inPlace; }
    };

    // Says what the user is to know: a recording that could not be removed (its folder refused, a link or
    // another user's folder in its place), once a run for each.
    using Say = std::function<void(const std::string& message)>;

    // Takes the lists an earlier run left (see finishDeletions and settleArrivals).
    explicit RecordingLedger(RecordingStorage& storage, Say say = {});

    // Recordings entering. `enter` lists one (replacing what was listed for that place); `done` takes it off
    // the list once the run is done with it, or when it never entered.
    void enter(const std::string& place, Arrival arrival);
    // `listed` runs once the list without it is on disk, right after the write that puts it there and before
    // any other file step (see RecordingStorage::saveTransit): this write, or when it fails a later one of
    // this run, after what waited for an earlier write; never when none succeeds, as the next start then
    // finds it listed still. For a place the disk does not list (its listing never landed, or its lists
    // cannot be read), it runs now, as no start would say it: after what waits, should this write land. With
    // `listed`, the writes of the lists under way end first, so that what the disk lists is known: while one
    // is under way the place stays listed, and all of this is done once they have ended, on the main queue
    // (RecordingStorage::whenWritten), never waiting for them here. So what a start kept is said once,
    // whatever instant the run ends at. Kept until it runs: it holds what it uses.
    void done(const std::string& place, const std::function<void()>& listed = {});
    Arrival* arrival(const std::string& place);
    const Arrival* arrival(const std::string& place) const;
    const std::map<std::string, Arrival>& arrivals() const { return arrivals_; }
    // Where the audio of the recording at `place` is now: its capture until it has been moved in.
    std::filesystem::path fileOf(const std::filesystem::path& place) const;

    // Recordings leaving, and entries deleted without one: lists them (with the entries deleted, added to
    // those listed before) before the save that drops them is handed over. `written` is the history on disk:
    // a recording none of its entries names is listed as unsaved (Removal::unsaved), with the entries of
    // `files` that stay without it (Removal::staying).
    void leave(const std::map<std::string, Removal>& files, const std::vector<platform::Uuid>& deleted,
               const TranscriptHistory& written);
    const std::map<std::string, Removal>& leaving() const { return leaving_; }
    const std::set<platform::Uuid>& deleting() const { return deleting_; }
    // Whether a file is listed, as a recording leaving or as the capture of one.
    bool isLeaving(const std::filesystem::path& file) const;

    // A change is taken back: `latest` is the document that replaces the one that carried it, with the
    // entries and references it restores. What it restores is taken off the lists now, so that no later start
    // finishes a deletion the user sees undone; unless `saveUnderWay`, as a save handed over before may still
    // write the history without them: then the save that follows it, with them, settles the lists (saved()).
    void restored(const TranscriptHistory& latest, bool saveUnderWay);
    // The run ends with `written` on disk, and saves nothing more: what the disk does not hold is lost, and
    // taken off the lists as restored() does, and so is a recording leaving that is unsaved, unless `written`
    // holds what drops it: it stays on its way in, for the next start to keep.
    void lost(const TranscriptHistory& written);

    // A save is on disk: `written` is the history it holds, `latest` that of the last document handed over,
    // `shown` the history as shown. The arrivals it names are saved, and so are the recordings leaving that
    // it names (no longer unsaved). A recording leaving that none of them refers to is removed, with the
    // capture that was on its way to it, unless that capture is moving (the end of its move decides), or it
    // is unsaved and `written` is neither the latest history nor holds an entry that stays without it (an
    // older save names no entry made after it); one that the disk and the latest document both refer to
    // stays, off the list. An entry deleting leaves the list once the disk no longer holds it, or the latest
    // document holds it again.
    void saved(const TranscriptHistory& written, const TranscriptHistory& latest,
               const TranscriptHistory& shown);

    // At start-up, on the history on disk. Finishes the deletions an earlier run listed: the entries they
    // delete go from `history`, and no other entry refers to a recording leaving. A recording leaves the list
    // and stays with the entries that still refer to it where an earlier version listed it, or where one of
    // them awaits its transcription; one that is unsaved and that no entry names leaves the list and stays
    // where it is (a capture is kept by the start's recovery), unless `history` holds an entry that stays
    // without it. True when `history` changed: it is to be saved, and the files go once that save is on disk
    // (saved()).
    bool finishDeletions(TranscriptHistory& history);
    // What an earlier run left on its way in and is done with now, in its place.
    struct Unfinished {
        struct Awaiting {
            std::string place;
            std::optional<RecordingStorage::Recovered> recovered =
                std::nullopt; // what is said of it (Arrival::recovered)
            friend bool operator==(const Awaiting&, const Awaiting&) = default;
        };
        std::vector<Awaiting> awaiting;       // in place, their entries awaiting their transcription
        std::vector<std::string> transcribed; // in place, their entries transcribed before the run ended
    };
    // What the caller does with what is given back: `found` runs while all of it is still listed (audio that
    // is not kept is listed as leaving then, so that a start that ends next leaves it listed one way or the
    // other); `listed` once the list without it is on disk, as done()'s: to say what was kept, once, whatever
    // instant the start ends at.
    struct Settling {
        std::function<void(const Unfinished&)> found;
        std::function<void(const Unfinished&)> listed;
    };
    // At start-up, after finishDeletions: what an earlier run left on its way in. One whose entry is on disk
    // and whose audio is in its place is done: its place is given back, to say that it was kept when its
    // entry still awaits its transcription, and for the settings to decide on its audio when it was
    // transcribed. One whose capture has still to be moved stays, saved, for the start's recovery to move. A
    // copy that no entry names is removed; a capture's place that no entry names is left to be taken in as a
    // recording without an entry, and its capture to be kept as interrupted. What a copy or a move cut short
    // left beside a place goes. Each removal goes through the library folder's check: one its folder refuses
    // (a link or another user's folder in its place) or fails is said, and settles nothing of that arrival,
    // which stays listed for a later start.
    Unfinished settleArrivals(const TranscriptHistory& history, const Settling& settling = {});
    // A recording of an earlier run that a start's recovery has moved into its place, or found whole there:
    // done with as settleArrivals is with one in its place, by what the entries of `history` that name it
    // say.
    void arrived(const std::string& place, const TranscriptHistory& history, const Settling& settling);
    // At start-up, when the history the lists were made for was set aside as unreadable: the arrivals are
    // forgotten, their files left where they are; of the recordings leaving, those the set-aside history
    // names (`named`) and those that are unsaved stay, and the others go, as nothing in the new history
    // refers to them.
    void settleSetAside(const std::function<bool(const std::string& file)>& named);

private:
    // Saves the lists; kept here when they cannot be. `written` as done()'s `listed`.
    void save(const std::function<void()>& written = {});
    // Of the recordings leaving that are unsaved: one that `written` names, or that holds an entry its save
    // keeps without it, was saved after all (it goes like any other); the others leave the list and stay
    // where they are. True when the lists changed.
    bool settleUnsaved(const TranscriptHistory& written);
    // Removes a recording leaving that nothing refers to, with the capture that was on its way to it; false
    // when it could not be removed (tried again by a later save or start).
    bool remove(const std::string& file, std::optional<std::filesystem::path> capture);
    // Says `message` of `file`, unless something was said of it already in this run.
    void tell(const std::string& file, const std::string& message);

    RecordingStorage& storage_;
    Say say_;
    std::set<std::string> told_;
    std::map<std::string, Arrival> arrivals_;
    std::map<std::string, Removal> leaving_;
    std::set<platform::Uuid> deleting_;
    std::vector<std::string> gone_; // removed files still listed as managed (their save failed)
    // What runs once the lists are on disk, in order: their writes failed, and a later one has not succeeded.
    std::vector<std::function<void()>> untold_;
    // The places done() takes off the list once the writes under way have ended; and what it leaves to run
    // then holds a weak reference to this.
    std::set<std::string> doneOnceWritten_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vellorquin
