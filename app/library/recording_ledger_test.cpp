#include "app/library/recording_ledger.h"
#include "testing/file_size_limit.h"
#include "testing/killed_at_call.h"
#include "testing/platform/manual_main_queue.h"
#include "testing/temp_dir.h"
#include "testing/transcript_printer.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <set>
#include <stdexcept>

namespace vellorquin {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

Transcript entryFor(const fs::path& audio, std::string text = "transcribed") {
    Transcript entry;
    entry.raw = entry.text = std::move(text);
    entry.audioPath = audio.string();
    return entry;
}

Transcript textOnly(std::string text) {
    Transcript entry;
    entry.raw = entry.text = std::move(text);
    return entry;
}

// At start-up, what an earlier run left leaving storage is settled against the history on disk. A deletion
// this version listed is finished, its save on disk or not: the entries it deletes go, no entry keeps a
// reference to its recording, and the file goes only once the history without them is saved. A listing of an
// earlier version reads as it always did: a recording an entry still refers to stays with it, one that none
// refers to goes.
TEST(RecordingLedger, AStartFinishesListedDeletionsAndReadsEarlierListingsAsBefore) {
    testing_support::TempDir dir;
    const fs::path recordings = dir / "Recordings";
    fs::create_directories(recordings);
    const fs::path deleted = recordings / "deleted.wav";      // its entry deleted
    const fs::path pruned = recordings / "pruned.wav";        // dropped from an entry that stays (retention)
    const fs::path stillUsed = recordings / "still-used.wav"; // an earlier version's, referred to on disk
    const fs::path unused = recordings / "unused.wav";        // an earlier version's, referred to by none
    for (const fs::path& file : {deleted, pruned, stillUsed, unused})
        writeFile(file, "RIFF");
    const Transcript gone = entryFor(deleted);
    const Transcript old = entryFor(pruned);
    const Transcript earlier = entryFor(stillUsed);
    {
        RecordingStorage storage(dir.path());
        RecordingLedger ledger(storage);
        // Each was named by an entry on disk as it was listed.
        ledger.leave({{deleted.string(), {std::nullopt, std::vector<platform::Uuid>{gone.id}}},
                      {pruned.string(), {std::nullopt, std::vector<platform::Uuid>{}}},
                      {stillUsed.string(), {std::nullopt, std::nullopt}},
                      {unused.string(), {std::nullopt, std::nullopt}}},
                     {}, TranscriptHistory{gone, old, earlier, entryFor(unused)});
    }

    // The next start, on the history as the disk holds it: none of those saves reached it.
    RecordingStorage storage(dir.path());
    RecordingLedger ledger(storage);
    ASSERT_EQ(ledger.leaving().size(), 4u) << "the lists outlive the run";
    TranscriptHistory history{gone, old, earlier};
    ASSERT_TRUE(ledger.finishDeletions(history));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, old.id);
    EXPECT_FALSE(history[0].audioPath.has_value());
    EXPECT_EQ(history[1], earlier);
    for (const fs::path& file : {deleted, pruned, stillUsed, unused})
        EXPECT_TRUE(fs::exists(file)) << file << ": nothing goes before the history is saved";

    ledger.saved(history, history, history);
    EXPECT_FALSE(fs::exists(deleted));
    EXPECT_FALSE(fs::exists(pruned));
    EXPECT_FALSE(fs::exists(unused));
    EXPECT_TRUE(fs::exists(stillUsed));
    EXPECT_TRUE(ledger.leaving().empty());
    EXPECT_TRUE(RecordingStorage(dir.path()).state().removing.empty());
}

// At start-up, what an earlier run left on its way into storage, against the history on disk. What a copy
// into a place cut short left beside it goes in every case; what a recovery found of a capture is given back
// with it, to be said. What is given back is handed over first while the disk still lists it (to list as
// leaving the audio that is not kept), and again right after the list without it is on disk (to say it).
TEST(RecordingLedger, AStartSettlesWhatWasOnItsWayIntoStorage) {
    using Recovered = RecordingStorage::Recovered;
    struct Case {
        const char* name;
        bool capture;                     // a capture was on its way (else a copy written in place)
        bool captureLeft;                 // the capture is still where it was
        bool inPlace;                     // the recording is in its place
        std::optional<std::string> entry; // the text of the entry on disk that names the place, if any
        bool said;                        // given back, to say that it was kept awaiting its transcription
        bool transcribed;                 // given back, its entry transcribed before the run's final save
        bool listed;                      // still listed, for the start's recovery to move
        bool placeRemains;
        std::optional<Recovered> recovered = std::nullopt; // what a recovery that listed it found
    };
    const Case cases[] = {
        {"entry saved, capture not moved", true, true, false, "", false, false, true, false},
        {"entry saved, capture moved, not transcribed", true, false, true, "", true, false, false, true},
        {"a recovery's capture moved, found whole", true, false, true, "", true, false, false, true,
         Recovered::whole},
        {"a recovery's capture moved, found cut short", true, false, true, "", true, false, false, true,
         Recovered::cutShort},
        {"entry saved, capture moved and transcribed", true, false, true, "text", false, true, false, true},
        {"entry never saved, capture not moved", true, true, false, std::nullopt, false, false, false, false},
        {"a capture's place no entry names", true, false, true, std::nullopt, false, false, false, true},
        {"a copy whose entry was saved", false, false, true, "text", false, true, false, true},
        {"a copy whose entry was never saved", false, false, true, std::nullopt, false, false, false, false},
        {"a copy cut short", false, false, false, std::nullopt, false, false, false, false},
        {"a recording a retry transcribed", false, false, true, "text", false, true, false, true},
        {"a recording a retry did not finish", false, false, true, "", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        fs::create_directories(dir / "Recordings");
        const fs::path place = dir / "Recordings" / "kept.wav";
        const fs::path capture = dir / "capture.wav";
        const fs::path cutShort = dir / "Recordings" / ".kept.wav-7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
        writeFile(cutShort, "RI");
        if (c.captureLeft)
            writeFile(capture, "RIFF");
        if (c.inPlace)
            writeFile(place, "RIFF");
        {
            RecordingStorage storage(dir.path());
            RecordingLedger(storage).enter(
                place.string(),
                {.capture = c.capture ? std::optional(capture) : std::nullopt, .recovered = c.recovered});
        }
        RecordingStorage storage(dir.path());
        RecordingLedger ledger(storage);
        TranscriptHistory history;
        if (c.entry)
            history.push_back(entryFor(place, *c.entry));
        const auto listedOnDisk = [&] {
            return RecordingStorage(dir.path()).state().entering.contains(place.string());
        };
        std::vector<bool> listedWhenFound;
        std::vector<bool> listedWhenWritten;
        const RecordingLedger::Unfinished unfinished = ledger.settleArrivals(
            history,
            {[&](const RecordingLedger::Unfinished&) { listedWhenFound.push_back(listedOnDisk()); },
             [&](const RecordingLedger::Unfinished&) { listedWhenWritten.push_back(listedOnDisk()); }});
        EXPECT_EQ(listedWhenFound, std::vector<bool>{true});
        EXPECT_EQ(listedWhenWritten, std::vector<bool>{c.listed});
        using Awaiting = RecordingLedger::Unfinished::Awaiting;
        const std::vector<Awaiting> awaiting =
            c.said ? std::vector<Awaiting>{{place.string(), c.recovered}} : std::vector<Awaiting>{};
        EXPECT_EQ(unfinished.awaiting, awaiting);
        EXPECT_EQ(unfinished.transcribed,
                  c.transcribed ? std::vector<std::string>{place.string()} : std::vector<std::string>{});
        EXPECT_EQ(ledger.arrival(place.string()) != nullptr, c.listed);
        EXPECT_EQ(RecordingStorage(dir.path()).state().entering.contains(place.string()), c.listed);
        if (c.listed) {
            EXPECT_EQ(ledger.fileOf(place), capture) << "read where it is until it moves";
        }
        EXPECT_EQ(fs::exists(place), c.placeRemains);
        EXPECT_EQ(fs::exists(capture), c.captureLeft) << "a capture is never removed here";
        EXPECT_FALSE(fs::exists(cutShort)) << "what a copy cut short left goes";
    }
}

// A recording taken off the list of arrivals: what is to be said of it is said once, right after the list
// without it is on disk; of a place not listed (a run whose lists could not be written), at once, writing
// nothing.
TEST(RecordingLedger, WhatIsSaidOfAnArrivalWhenItIsDoneIsSaidOnceTheListWithoutItIsOnDisk) {
    testing_support::TempDir dir;
    const fs::path listed = dir / "Recordings" / "listed.wav";
    const fs::path unlisted = dir / "Recordings" / "unlisted.wav";
    RecordingStorage storage(dir.path());
    RecordingLedger ledger(storage);
    ledger.enter(listed.string(), {.capture = dir / "capture.wav"});
    const std::string written = testing_support::readFile(dir / "recording-storage.json");
    std::vector<std::string> said; // what the disk listed as each was said
    ledger.done(unlisted.string(),
                [&] { said.push_back(testing_support::readFile(dir / "recording-storage.json")); });
    EXPECT_EQ(said, std::vector<std::string>{written}) << "said at once, nothing written";
    said.clear();
    ledger.done(listed.string(), [&] {
        said.push_back(RecordingStorage(dir.path()).state().entering.contains(listed.string()) ? "listed"
                                                                                               : "done");
    });
    EXPECT_EQ(said, std::vector<std::string>{"done"});
    EXPECT_EQ(ledger.arrival(listed.string()), nullptr);
}

// What is said of an arrival when the run is done with it waits while the list without it cannot be written
// (a write cut short by the file-size limit, as by a full disk): said once the next write of the lists lands,
// with the disk no longer listing it, or never by a run whose writes all fail, whose next start finds it
// listed still and says it. So for a start's settling and for one recording done with, in turn.
TEST(RecordingLedger, WhatIsSaidOfAnArrivalWaitsForAWriteOfTheListsThatLands) {
    struct Case {
        const char* name;
        bool settledAtStart; // settleArrivals gives it back, else done() takes it off
        bool laterWriteLands;
    };
    for (const Case c : {Case{"settled at start, a later write lands", true, true},
                         Case{"settled at start, no write lands", true, false},
                         Case{"done with, a later write lands", false, true},
                         Case{"done with, no write lands", false, false}}) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        fs::create_directories(dir / "Recordings");
        const fs::path place = dir / "Recordings" / "kept.wav";
        const fs::path other = dir / "Recordings" / "other.wav";
        writeFile(place, "RIFF");
        {
            RecordingStorage storage(dir.path());
            RecordingLedger(storage).enter(place.string(), {.capture = dir / "capture.wav"});
        }
        const auto listedOnDisk = [&] {
            return RecordingStorage(dir.path()).state().entering.contains(place.string());
        };
        std::vector<bool> said; // whether the disk listed it as each was said
        {
            RecordingStorage storage(dir.path());
            RecordingLedger ledger(storage);
            {
                const testing_support::FileSizeLimit full(16);
                if (c.settledAtStart) {
                    const TranscriptHistory history{entryFor(place, "")};
                    ledger.settleArrivals(history, {{}, [&](const RecordingLedger::Unfinished& found) {
                                                        for (std::size_t i = 0; i < found.awaiting.size();
                                                             ++i)
                                                            said.push_back(listedOnDisk());
                                                    }});
                } else {
                    ledger.done(place.string(), [&] { said.push_back(listedOnDisk()); });
                }
                EXPECT_EQ(ledger.arrival(place.string()), nullptr) << "done with, in memory";
                ledger.enter(other.string(), {.capture = dir / "other capture.wav"});
            }
            EXPECT_EQ(said, std::vector<bool>{}) << "nothing said while the disk lists it";
            EXPECT_TRUE(listedOnDisk());
            if (c.laterWriteLands) {
                ledger.done(other.string());
                EXPECT_EQ(said, std::vector<bool>{false}) << "said once, as the list without it lands";
                ledger.enter(other.string(), {.capture = dir / "other capture.wav"});
                EXPECT_EQ(said.size(), 1u) << "said once";
            }
        }
        RecordingStorage storage(dir.path());
        RecordingLedger next(storage);
        const RecordingLedger::Unfinished unfinished = next.settleArrivals({entryFor(place, "")});
        EXPECT_EQ(unfinished.awaiting.size(), c.laterWriteLands ? 0u : 1u) << "for the next start to say";
    }
}

// A deletion taken back because its save failed for good is taken off the lists in the same step, entries
// without a recording included, so that no later start carries it out: the next start keeps every entry and
// recording. One whose save may still be written first (a later document was handed over) stays listed until
// the save that brings the entries back settles it.
TEST(RecordingLedger, ADeletionTakenBackIsNeverCarriedOutByALaterStart) {
    for (const bool saveUnderWay : {false, true}) {
        SCOPED_TRACE(saveUnderWay ? "a later save under way" : "nothing under way");
        testing_support::TempDir dir;
        fs::create_directories(dir / "Recordings");
        const fs::path audio = dir / "Recordings" / "kept.wav";
        writeFile(audio, "RIFF");
        const Transcript withAudio = entryFor(audio);
        const Transcript typed = textOnly("typed");
        const TranscriptHistory history{withAudio, typed};
        {
            RecordingStorage storage(dir.path());
            RecordingLedger ledger(storage);
            ledger.leave({{audio.string(), {std::nullopt, std::vector<platform::Uuid>{withAudio.id}}}},
                         {typed.id}, history);
            EXPECT_EQ(RecordingStorage(dir.path()).state().deleting, std::set<platform::Uuid>{typed.id});
            ledger.restored(history, saveUnderWay);
            if (saveUnderWay) {
                EXPECT_FALSE(ledger.leaving().empty()) << "the save under way may still drop it";
                ledger.saved(TranscriptHistory{}, history, history); // it did, and the restoring save follows
                EXPECT_TRUE(fs::exists(audio)) << "the latest document refers to it";
                ledger.saved(history, history, history);
            }
            EXPECT_TRUE(ledger.leaving().empty());
            EXPECT_TRUE(ledger.deleting().empty());
        }
        RecordingStorage storage(dir.path());
        RecordingLedger ledger(storage);
        TranscriptHistory onDisk = history;
        EXPECT_FALSE(ledger.finishDeletions(onDisk));
        ledger.saved(onDisk, onDisk, onDisk);
        EXPECT_EQ(onDisk, history);
        EXPECT_TRUE(fs::exists(audio));
    }
}

// A deletion of entries with and without recordings, listed before its save and never taken back, is finished
// whole by the next start when that save never reached the disk; once a save without the entries is on disk,
// the lists are empty.
TEST(RecordingLedger, ADeletionIsFinishedWholeOrNotAtAll) {
    testing_support::TempDir dir;
    fs::create_directories(dir / "Recordings");
    const fs::path audio = dir / "Recordings" / "gone.wav";
    writeFile(audio, "RIFF");
    const Transcript withAudio = entryFor(audio);
    const Transcript typed = textOnly("typed");
    const Transcript staying = textOnly("stays");
    {
        RecordingStorage storage(dir.path());
        RecordingLedger(storage).leave(
            {{audio.string(), {std::nullopt, std::vector<platform::Uuid>{withAudio.id}}}}, {typed.id},
            TranscriptHistory{withAudio, typed, staying});
    }
    RecordingStorage storage(dir.path());
    RecordingLedger ledger(storage);
    TranscriptHistory history{withAudio, typed, staying};
    ASSERT_TRUE(ledger.finishDeletions(history));
    EXPECT_EQ(history, (TranscriptHistory{staying}));
    EXPECT_TRUE(fs::exists(audio)) << "not before the history without it is saved";
    ledger.saved(history, history, history);
    EXPECT_FALSE(fs::exists(audio));
    EXPECT_TRUE(ledger.deleting().empty());
    EXPECT_EQ(RecordingStorage(dir.path()).state(), RecordingStorage::State{});
}

// A library set aside as unreadable: a recording leaving that the set-aside copy still names stays with it,
// off the list; one it does not name goes, unless no entry on disk ever named it (a capture whose entry was
// never saved stays where it is, for the start's recovery to keep).
TEST(RecordingLedger, ASetAsideHistoryKeepsTheRecordingsItNames) {
    testing_support::TempDir dir;
    fs::create_directories(dir / "Recordings");
    const fs::path named = dir / "Recordings" / "named.wav";
    const fs::path unnamed = dir / "Recordings" / "unnamed.wav";
    const fs::path unsaved = dir / "Recordings" / "unsaved.wav";
    const fs::path capture = dir / "unsaved capture.wav";
    writeFile(named, "RIFF");
    writeFile(unnamed, "RIFF");
    writeFile(capture, "RIFF");
    RecordingStorage storage(dir.path());
    RecordingLedger ledger(storage);
    ledger.leave({{named.string(), {std::nullopt, std::vector<platform::Uuid>{platform::Uuid::random()}}},
                  {unnamed.string(), {std::nullopt, std::vector<platform::Uuid>{}}},
                  {unsaved.string(), {capture.string(), std::vector<platform::Uuid>{}}}},
                 {platform::Uuid::random()}, TranscriptHistory{entryFor(named), entryFor(unnamed)});
    ledger.settleSetAside([&named](const std::string& file) { return file == named.string(); });
    EXPECT_TRUE(fs::exists(named));
    EXPECT_FALSE(fs::exists(unnamed));
    EXPECT_TRUE(fs::exists(capture));
    EXPECT_TRUE(ledger.leaving().empty());
    EXPECT_TRUE(ledger.deleting().empty());
    EXPECT_EQ(RecordingStorage(dir.path()).state(), RecordingStorage::State{});
}

// A capture on its way in, whose entry's saves the disk refuses, and which a save drops (its audio not kept
// once its entry is transcribed, or its entry deleted): listed as leaving before that save is handed over,
// marked as never held by the disk, with the entry that stays without it. In the run it goes once the disk
// holds that save or a later one: the latest history, or the entry that stays without it (a save handed over
// before its entry was made names it no more than the one that drops it). A save that names it makes it a
// recording like any other. A quit that loses what the disk does not hold takes it off the list, and a later
// start never removes it unless its disk holds what drops it: the capture stays, for the recovery to keep.
// Nor does a later start take a recording from an entry on disk that awaits its transcription.
TEST(RecordingLedger, ARecordingWhoseEntryTheDiskNeverHeldGoesOnlyOnceTheDiskHoldsWhatDropsIt) {
    enum class Landed { nothing, anOlderSave, itsPlaceholder, itsText, theDrop, everything };
    struct Case {
        const char* name;
        bool deleted;  // its entry deleted, else its audio dropped from its entry
        Landed landed; // the last save of the run that reached the disk
        bool told;     // the run learnt of that save; else it ended between the write and the news
        bool quit;     // the run quit, losing what the disk does not hold; else it was killed
        bool goneInTheRun;
        bool goneAtTheNextStart;
    };
    const Case cases[] = {
        {"nothing saved, killed", false, Landed::nothing, true, false, false, false},
        {"nothing saved, quit", false, Landed::nothing, true, true, false, false},
        {"an older save, killed", false, Landed::anOlderSave, true, false, false, false},
        {"an older save, quit", false, Landed::anOlderSave, true, true, false, false},
        {"its placeholder saved, killed", false, Landed::itsPlaceholder, true, false, false, false},
        {"its text saved with its audio, killed", false, Landed::itsText, true, false, false, true},
        {"the drop saved, a later save under way, killed", false, Landed::theDrop, true, false, true, true},
        {"the drop saved, killed before the news", false, Landed::theDrop, false, false, false, true},
        {"the drop saved as the latest, killed", false, Landed::everything, true, false, true, true},
        {"deleted, nothing saved, killed", true, Landed::nothing, true, false, false, false},
        {"deleted, nothing saved, quit", true, Landed::nothing, true, true, false, false},
        {"deleted, an older save, killed", true, Landed::anOlderSave, true, false, false, false},
        {"deleted, the deletion saved as the latest, killed", true, Landed::everything, true, false, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        fs::create_directories(dir / "Recordings");
        fs::create_directories(dir / "run");
        const fs::path place = dir / "Recordings" / "kept.wav";
        const fs::path capture = dir / "run" / "kept.wav";
        writeFile(capture, "RIFF");
        const Transcript placeholder = entryFor(place, ""); // awaiting its transcription
        Transcript withText = placeholder;
        withText.raw = withText.text = "transcribed";
        Transcript dropped = withText; // transcribed, its audio not kept
        dropped.audioPath.reset();
        const Transcript before = textOnly("made before the dictation");
        const Transcript after = textOnly("made after the drop");
        const TranscriptHistory latest =
            c.deleted ? TranscriptHistory{after, before} : TranscriptHistory{after, dropped, before};
        TranscriptHistory onDisk; // what the disk holds at the run's end
        {
            RecordingStorage storage(dir.path());
            RecordingLedger ledger(storage);
            ledger.enter(place.string(), {.capture = capture});
            RecordingLedger::Removal removal{capture.string(), std::vector<platform::Uuid>{}};
            if (c.deleted)
                removal.entries->push_back(placeholder.id);
            else
                removal.staying.push_back(placeholder.id);
            ledger.leave({{place.string(), removal}}, {}, onDisk);
            ASSERT_TRUE(RecordingStorage(dir.path()).state().removing.at(place.string()).unsaved);
            switch (c.landed) {
            case Landed::nothing:
                break;
            case Landed::anOlderSave:
                onDisk = TranscriptHistory{before};
                break;
            case Landed::itsPlaceholder:
                onDisk = TranscriptHistory{placeholder, before};
                break;
            case Landed::itsText:
                onDisk = TranscriptHistory{withText, before};
                break;
            case Landed::theDrop:
                onDisk = TranscriptHistory{dropped, before};
                break;
            case Landed::everything:
                onDisk = latest;
                break;
            }
            if (c.landed != Landed::nothing && c.told) {
                ledger.saved(onDisk, latest, latest);
                EXPECT_EQ(RecordingStorage(dir.path()).state().removing.contains(place.string()),
                          !c.goneInTheRun);
            }
            EXPECT_EQ(fs::exists(capture), !c.goneInTheRun);
            if (c.landed == Landed::itsPlaceholder || c.landed == Landed::itsText) {
                EXPECT_FALSE(RecordingStorage(dir.path()).state().removing.at(place.string()).unsaved)
                    << "the disk holds an entry that names it";
            }
            if (c.quit) {
                ledger.lost(onDisk);
                EXPECT_TRUE(RecordingStorage(dir.path()).state().removing.empty());
                EXPECT_TRUE(RecordingStorage(dir.path()).state().entering.contains(place.string()))
                    << "on its way in, for the next start to keep";
            }
        }

        // The next start, as the store's does it.
        RecordingStorage storage(dir.path());
        RecordingLedger next(storage);
        TranscriptHistory history = onDisk;
        next.finishDeletions(history);
        next.saved(history, history, history);
        next.settleArrivals(history);
        EXPECT_EQ(fs::exists(capture), !c.goneAtTheNextStart);
        EXPECT_TRUE(next.leaving().empty());
        for (const Transcript& entry : history)
            EXPECT_TRUE(!entry.raw.empty() || entry.audioPath) << "no entry is left without text or audio";
    }
}

// What is said of an arrival that a run is done with is said once, by that run or by the next start. While
// the writes of the lists fail, one that the disk still lists waits, in order, for a write without it, also
// when this run had already taken it off its own list in a write that failed: the next start, finding it
// listed, says it otherwise. One the disk never listed (its listing failed too) is said at once, as no start
// would say it. Once a write lands, all that waited are said, in the order they were done with, and one done
// with by that write is said after them, once it has landed: never before; a run whose writes all fail leaves
// them to the next start.
TEST(RecordingLedger, WhatIsSaidOfAnArrivalWaitsOnlyForWhatTheDiskListsAndInOrder) {
    for (const bool laterWriteLands : {true, false}) {
        SCOPED_TRACE(laterWriteLands ? "a later write lands" : "no write lands");
        testing_support::TempDir dir;
        fs::create_directories(dir / "Recordings");
        const auto placeOf = [&dir](const char* name) { return dir / "Recordings" / name; };
        for (const char* name : {"A.wav", "C.wav", "D.wav"})
            writeFile(placeOf(name), "RIFF");
        std::vector<std::string> said;
        {
            RecordingStorage storage(dir.path());
            RecordingLedger ledger(storage);
            ledger.enter(placeOf("A.wav").string(), {.capture = dir / "A capture.wav"});
            ledger.enter(placeOf("C.wav").string(), {.capture = dir / "C capture.wav"});
            {
                const testing_support::FileSizeLimit full(16);
                ledger.done(placeOf("C.wav").string()); // taken off in memory only
                ledger.enter(placeOf("D.wav").string(), {.capture = dir / "D capture.wav"}); // never on disk
                for (const char* name : {"A.wav", "C.wav", "D.wav"})
                    ledger.done(placeOf(name).string(), [&said, name] { said.emplace_back(name); });
                EXPECT_EQ(said, std::vector<std::string>{"D.wav"}) << "only what no start would say";
            }
            if (laterWriteLands) {
                // Never listed on disk either: said at once, but after the write that its done() makes, which
                // lands and says those that waited for it.
                ledger.done(placeOf("E.wav").string(), [&said] { said.emplace_back("E.wav"); });
                EXPECT_EQ(said, (std::vector<std::string>{"D.wav", "A.wav", "C.wav", "E.wav"}));
                said.pop_back(); // it names no entry: the next start has nothing to say of it
            }
        }
        RecordingStorage storage(dir.path());
        RecordingLedger next(storage);
        const RecordingLedger::Unfinished unfinished = next.settleArrivals(
            {entryFor(placeOf("A.wav"), ""), entryFor(placeOf("C.wav"), ""), entryFor(placeOf("D.wav"), "")});
        for (const RecordingLedger::Unfinished::Awaiting& kept : unfinished.awaiting)
            said.push_back(fs::path(kept.place).filename().string());
        std::ranges::sort(said);
        EXPECT_EQ(said, (std::vector<std::string>{"A.wav", "C.wav", "D.wav"})) << "each said once";
    }
}

// A saying that throws, told once the lists are on disk, drops none of those told after it: each is told
// once, in order, and the write that landed is taken as landed.
TEST(RecordingLedger, ASayingThatThrowsDropsNoneOfTheOthers) {
    testing_support::TempDir dir;
    fs::create_directories(dir / "Recordings");
    const fs::path first = dir / "Recordings" / "first.wav";
    const fs::path second = dir / "Recordings" / "second.wav";
    RecordingStorage storage(dir.path());
    RecordingLedger ledger(storage);
    ledger.enter(first.string(), {.capture = dir / "first capture.wav"});
    ledger.enter(second.string(), {.capture = dir / "second capture.wav"});
    std::vector<std::string> said;
    {
        const testing_support::FileSizeLimit full(16);
        ledger.done(first.string(), [&said]() {
            said.emplace_back("first");
            throw std::runtime_error("the window is gone");
        });
        ledger.done(second.string(), [&said] { said.emplace_back("second"); });
    }
    EXPECT_TRUE(said.empty());
    ledger.enter((dir / "Recordings" / "other.wav").string(), {.capture = dir / "other capture.wav"});
    EXPECT_EQ(said, (std::vector<std::string>{"first", "second"}));
    const RecordingStorage::State onDisk = RecordingStorage(dir.path()).state();
    EXPECT_FALSE(onDisk.entering.contains(first.string()));
    EXPECT_FALSE(onDisk.entering.contains(second.string()));
    ledger.done((dir / "Recordings" / "other.wav").string());
    EXPECT_EQ(said.size(), 2u) << "told once";
}

// Written off the main thread, the lists land in the order they were handed over, several in a row as the
// last of them; a write that fails there is made again by the next save, even of the same lists; what is said
// of an arrival waits for the writes under way and for its own, and a wait for every write ends on the main
// queue.
TEST(RecordingLedger, ListsWrittenInTheBackgroundLandInOrderAndAFailedWriteIsMadeAgain) {
    testing_support::TempDir dir;
    fs::create_directories(dir / "Recordings");
    const auto placeOf = [&dir](const char* name) { return (dir / "Recordings" / name).string(); };
    const auto onDisk = [&dir] { return RecordingStorage(dir.path()).state().entering; };
    platform::ManualMainQueue queue;
    RecordingStorage storage(dir.path());
    storage.writeInBackground(queue);
    RecordingLedger ledger(storage);
    for (const char* name : {"A.wav", "B.wav", "C.wav"})
        ledger.enter(placeOf(name), {.capture = dir / name});
    ledger.done(placeOf("A.wav"));
    storage.writesSoFar()();
    EXPECT_EQ(onDisk().size(), 2u);
    EXPECT_FALSE(onDisk().contains(placeOf("A.wav"))) << "the last lists handed over";
    {
        const testing_support::FileSizeLimit full(16);
        ledger.done(placeOf("B.wav"));
        storage.writesSoFar()();
    }
    EXPECT_TRUE(onDisk().contains(placeOf("B.wav"))) << "its write failed";
    ledger.enter(placeOf("C.wav"), {.capture = dir / "C.wav"}); // the same lists as before
    storage.writesSoFar()();
    EXPECT_FALSE(onDisk().contains(placeOf("B.wav"))) << "made again";

    ledger.enter(placeOf("D.wav"), {.capture = dir / "D.wav"});
    std::vector<bool> said; // whether the disk listed it as it was said
    ledger.done(placeOf("D.wav"), [&] { said.push_back(onDisk().contains(placeOf("D.wav"))); });
    // Decided once the write listing it has ended, on the main queue: never waited for in done().
    EXPECT_TRUE(queue.runUntil([&said] { return !said.empty(); }));
    EXPECT_EQ(said, std::vector<bool>{false}) << "said once the list without it is on disk";
    bool ended = false;
    ledger.enter(placeOf("E.wav"), {.capture = dir / "E.wav"});
    storage.whenWritten([&ended] { ended = true; });
    EXPECT_TRUE(queue.runUntil([&ended] { return ended; }));
    EXPECT_TRUE(onDisk().contains(placeOf("E.wav")));
    EXPECT_FALSE(storage.writing());
}

// While a write of the lists is held (a slow disk), done() with something to say never waits for it: it
// returns at once and the main queue goes on; what it says is said once the list without it is on disk.
TEST(RecordingLedger, DoneWithSomethingToSayNeverWaitsForAHeldWriteOfTheLists) {
    testing_support::TempDir dir;
    fs::create_directories(dir / "Recordings");
    const std::string place = (dir / "Recordings" / "A.wav").string();
    const fs::path printed = dir / "printed";
    // Only a hang passes it: a main thread that waits for the held write never returns, however long.
    constexpr auto kGivenUpAfter = std::chrono::seconds(20);
    std::chrono::steady_clock::time_point heldSince;
    bool returnedWhileHeld = false;
    const testing_support::RunAtCall run = testing_support::runStoppedAtCall(
        [&] {
            platform::ManualMainQueue queue;
            RecordingStorage storage(dir.path());
            storage.writeInBackground(queue);
            RecordingLedger ledger(storage);
            ledger.enter(place, {.capture = dir / "A capture.wav"}); // its write is the one held
            std::optional<bool> listedAsSaid;
            ledger.done(
                place, [&] { listedAsSaid = RecordingStorage(dir.path()).state().entering.contains(place); });
            std::cout << "returned" << std::endl;
            if (!queue.runUntil([&] { return listedAsSaid.has_value(); }))
                return 1;
            std::cout << (*listedAsSaid ? "said while listed" : "said") << std::endl;
            return 0;
        },
        dir / "log", printed, {testing_support::PathCall::renameTo},
        [](const testing_support::FileStep& step) {
            return step.path.filename() == "recording-storage.json";
        },
        1,
        {[&heldSince](pid_t) {
             heldSince = std::chrono::steady_clock::now();
             return false;
         },
         [&] {
             returnedWhileHeld = readFile(printed).find("returned\n") != std::string::npos;
             return returnedWhileHeld || std::chrono::steady_clock::now() - heldSince > kGivenUpAfter;
         }});
    ASSERT_TRUE(run.reached);
    EXPECT_TRUE(returnedWhileHeld);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << readFile(dir / "log");
    EXPECT_EQ(readFile(printed), "returned\nsaid\n") << "said once the list without it is on disk";
}

} // namespace
} // namespace vellorquin
