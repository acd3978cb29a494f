#pragma once

#include "app/library/recording_storage.h"
#include "app/library/transcript_history.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellorquin {

// The application's recordings on their way into storage and out of it, so that whatever instant a run ends
// at, every recording in storage belongs to a saved history entry after the next start, none that was deleted
// comes back, and a recording the run could not finish is said to be kept. Two lists, each with one meaning,
// kept in "recording-storage.json" (RecordingStorage::State):
// - entering ("entering"): a recording on its way in, by the place its entry names: a capture, moved there
//   once a save that names the place is on disk, or a copy written there before its entry is saved. Listed
//   before that save is handed over, and until this run is done with it.
// - leaving ("removing"): a recording that a save drops the last reference to, with the entries that save
//   deletes. Listed before that save is handed over, and until the file is removed once a save without it is
//   on disk and nothing refers to it any more.
// A later start completes what a run left: it finishes the deletions listed, keeps a recording whose entry
// reached the disk (and says so when the entry still awaits its transcription), and removes a copy no saved
// entry names. Lists that cannot be saved (the preferences file unreadable, a full disk) are kept here and
// saved with a later change; the files go after the save all the same. Main thread only.
class RecordingLedger {
public:
    using Removal = RecordingStorage::Removal;

    // A recording on its way in, as this run knows it.
    struct Arrival {
        std::optional<std::filesystem::path> capture; // none: a copy, written in its place
        bool byRecovery = false; // kept by a start's recovery, which says so and ends it itself
        bool awaited = false;    // its keeping waits for the save of its entry and moves it itself
        bool saved = false;      // a save that names its place is on disk
        bool moving = false;
        bool moved = false;  // in its place (a copy from the start)
        bool failed = false; // its move failed: it waits for a later start
    };

    // Takes the lists an earlier run left (see finishDeletions and settleArrivals).
    explicit RecordingLedger(RecordingStorage& storage);

    // Recordings entering. `enter` lists one (replacing what was listed for that place); `done` takes it off
    // the list once the run is done with it, or when it never entered.
    void enter(const std::string& place, Arrival arrival);
    void done(const std::string& place);
    Arrival* arrival(const std::string& place);
    const Arrival* arrival(const std::string& place) const;
    const std::map<std::string, Arrival>& arrivals() const { return arrivals_; }
    // Where the audio of the recording at `place` is now: its capture until it has been moved in.
    std::filesystem::path fileOf(const std::filesystem::path& place) const;

    // Recordings leaving: lists them (with the entries deleted, added to those listed before).
    void leave(const std::map<std::string, Removal>& files);
    const std::map<std::string, Removal>& leaving() const { return leaving_; }
    // Whether a file is listed, as a recording leaving or as the capture of one.
    bool isLeaving(const std::filesystem::path& file) const;

    // A save is on disk: `written` is the history it holds, `latest` that of the last document handed over,
    // `shown` the history as shown. The arrivals it names are saved. A recording leaving that none of them
    // refers to is removed, with the capture that was on its way to it, unless that capture is moving (the
    // end of its move decides); one that the disk and the latest document both refer to stays, off the list.
    void saved(const TranscriptHistory& written, const TranscriptHistory& latest,
               const TranscriptHistory& shown);

    // At start-up, on the history on disk. Finishes the deletions an earlier run listed: the entries they
    // delete go from `history`, and no other entry refers to a recording leaving (one that an earlier version
    // listed stays with the entries that still refer to it, and leaves the list). True when `history`
    // changed: it is to be saved, and the files go once that save is on disk (saved()).
    bool finishDeletions(TranscriptHistory& history);
    // At start-up, after finishDeletions: what an earlier run left on its way in. One whose entry is on disk
    // and whose audio is in its place is done: its place is given back when that entry still awaits its
    // transcription, to say that it was kept. One whose capture has still to be moved stays, saved, for the
    // start's recovery to move. A copy that no entry names is removed; a capture's place that no entry names
    // is left to be taken in as a recording without an entry, and its capture to be kept as interrupted.
    std::vector<std::string> settleArrivals(const TranscriptHistory& history);
    // At start-up, when the history the arrivals were made for was set aside: they are forgotten, their files
    // left where they are.
    void forgetArrivals();

private:
    // Saves the lists; kept here when they cannot be.
    void save();

    RecordingStorage& storage_;
    std::map<std::string, Arrival> arrivals_;
    std::map<std::string, Removal> leaving_;
    std::vector<std::string> gone_; // removed files still listed as managed (their save failed)
};

} // namespace vellorquin
