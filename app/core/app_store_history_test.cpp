#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "testing/small_disk.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::writeFile;

class AppStoreHistory : public AppStoreFixture {
protected:
    std::filesystem::path recording(const std::string& name) {
        std::filesystem::create_directories(root() / "Recordings");
        writeFile(root() / "Recordings" / name, "RIFF");
        return root() / "Recordings" / name;
    }

    static Transcript transcript(std::string text,
                                 std::optional<std::filesystem::path> audio = std::nullopt) {
        Transcript t;
        t.date = platform::Date::now();
        t.title = text.substr(0, 10);
        t.raw = text;
        t.text = std::move(text);
        t.duration = 4;
        if (audio)
            t.audioPath = audio->string();
        return t;
    }

    // A store whose saved history holds these entries.
    AppStore& startWith(std::vector<Transcript> history) {
        LibraryState saved;
        saved.history = std::move(history);
        storeLibrary(saved);
        return start();
    }

    // How much of a deletion of `deleted` the history on disk and the recordings folder show: all of it,
    // none of it, or a part (which must never be).
    enum class Applied { none, whole, part };
    friend void PrintTo(Applied applied, std::ostream* out) {
        *out << (applied == Applied::none ? "none" : applied == Applied::whole ? "whole" : "part");
    }
    static Applied applied(const TranscriptHistory& onDisk, const std::vector<Transcript>& deleted) {
        std::size_t gone = 0;
        std::size_t there = 0;
        for (const Transcript& entry : deleted) {
            const bool listed =
                std::ranges::any_of(onDisk, [&entry](const Transcript& e) { return e.id == entry.id; });
            const bool audio = entry.audioPath && std::filesystem::exists(*entry.audioPath);
            if (!listed && !audio)
                ++gone;
            else if (listed && (audio || !entry.audioPath))
                ++there;
        }
        return gone == deleted.size()    ? Applied::whole
               : there == deleted.size() ? Applied::none
                                         : Applied::part;
    }
};

TEST_F(AppStoreHistory, ReplaysRetainedAudioUntilItEnds) {
    const auto audio = recording("a.wav");
    const Transcript t = transcript("hello", audio);
    AppStore& s = startWith({t});
    s.replayAudio(t);
    EXPECT_EQ(s.playingTranscriptID(), t.id);
    EXPECT_EQ(doubles->playback.openedFiles(), std::vector<std::filesystem::path>{audio});
    EXPECT_EQ(doubles->playback.playingPlayers(), 1);

    queue.advance(1s);
    EXPECT_EQ(s.playingTranscriptID(), t.id) << "still playing";
    doubles->playback.finishPlaying();
    queue.advance(200ms);
    EXPECT_FALSE(s.playingTranscriptID().has_value()) << "the end is noticed within 0.2 s";
    EXPECT_EQ(doubles->playback.livePlayers(), 0);
    EXPECT_EQ(queue.pendingTimers(), 0u) << "the watch stops with the playback";
}

TEST_F(AppStoreHistory, ReplayFailuresAreReported) {
    const Transcript t = transcript("hello", recording("a.wav"));
    AppStore& s = startWith({t});
    doubles->playback.failNextOpen("The file is not audio.");
    s.replayAudio(t);
    EXPECT_EQ(s.error(), "The file is not audio.");
    EXPECT_FALSE(s.playingTranscriptID().has_value());

    doubles->playback.refuseNextStart();
    s.replayAudio(t);
    EXPECT_EQ(s.error(), "This recording could not be played.");
    EXPECT_FALSE(s.playingTranscriptID().has_value());
    EXPECT_EQ(doubles->playback.livePlayers(), 1) << "kept until the next stop";
    s.stopPlayback();
    EXPECT_EQ(doubles->playback.livePlayers(), 0);

    s.setIsRecording(true);
    s.replayAudio(t);
    EXPECT_EQ(doubles->playback.openedFiles().size(), 2u) << "nothing plays during a capture";
}

TEST_F(AppStoreHistory, ReprocessingHandsTheRetainedAudioToTheProcessingTask) {
    const auto audio = recording("meeting.wav");
    Transcript meeting = transcript("minutes", audio);
    meeting.isMeeting = true;
    meeting.title = "Weekly sync";
    Transcript pruned = transcript("no audio any more");
    Transcript missing = transcript("file gone", root() / "Recordings" / "gone.wav");
    AppStore& s = startWith({meeting, pruned, missing});

    for (const Transcript& unavailable : {pruned, missing}) {
        s.reprocess(unavailable, std::nullopt);
        EXPECT_EQ(s.error(), "No retained audio is available for this transcript.");
    }
    EXPECT_FALSE(s.isProcessing());

    s.replayAudio(meeting);
    DictationMode mode = s.library().modes[1];
    s.reprocess(meeting, mode);
    EXPECT_FALSE(s.playingTranscriptID().has_value()) << "playback stops";
    queue.runUntilIdle();
    ASSERT_EQ(doubles->processing.jobs().size(), 1u);
    const ProcessingJob& job = doubles->processing.jobs()[0];
    EXPECT_EQ(job.audioPath, audio);
    EXPECT_EQ(job.duration, 4);
    EXPECT_EQ(job.mode, mode);
    EXPECT_TRUE(job.isMeeting);
    EXPECT_FALSE(job.owned);
    EXPECT_EQ(job.replacing, meeting.id);
    EXPECT_EQ(job.meetingTitle, "Weekly sync");
    EXPECT_FALSE(job.stableRaw.has_value());
}

TEST_F(AppStoreHistory, DeletingSavesOnlyTheHistoryAndDeletesUnreferencedRecordings) {
    const auto shared = recording("shared.wav");
    const auto single = recording("single.wav");
    const Transcript first = transcript("one", shared);
    const Transcript second = transcript("two", shared);
    const Transcript third = transcript("three", single);
    AppStore& s = startWith({first, second, third});
    s.updateLibrary([](LibraryState& library) { library.settings.language = "unsaved"; });

    s.deleteTranscript(first);
    EXPECT_EQ(savedLibrary().history, (std::vector<Transcript>{second, third}));
    EXPECT_EQ(savedLibrary().settings.language, "auto") << "unsaved settings stay unsaved";
    EXPECT_EQ(s.library().settings.language, "unsaved");
    EXPECT_TRUE(std::filesystem::exists(shared)) << "another entry refers to it";

    s.deleteTranscript(third);
    EXPECT_TRUE(std::filesystem::exists(single)) << "kept until the history without it is on disk";
    queue.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(single));

    AppStoreTestPeer::setLibraryWritable(s, false);
    s.deleteTranscript(second);
    EXPECT_EQ(s.library().history, std::vector<Transcript>{second}) << "restored when the save is refused";
    EXPECT_TRUE(std::filesystem::exists(shared));

    AppStoreTestPeer::setLibraryWritable(s, true);
    breakWriting();
    s.deleteTranscript(second);
    const Transcript added = transcript("added meanwhile");
    s.updateLibrary([&](LibraryState& library) { library.history.insert(library.history.begin(), added); });
    queue.runUntilIdle();
    EXPECT_EQ(s.library().history, (std::vector<Transcript>{added, second}))
        << "restored when the write fails";
    EXPECT_TRUE(std::filesystem::exists(shared));
}

// A recording whose entry is deleted while a link to another folder or another user's folder stands in the
// recordings folder's place is not removed through it: the removal is refused, and said, as a copy refused on
// its way in is; the file in the link's target is left as it is, and the recording stays listed, for a start
// whose folder is the library's own to remove.
TEST_F(AppStoreHistory, ARecordingWhoseRemovalIsRefusedIsSaidAndGoesAtALaterStart) {
    for (const bool link : {true, false}) {
        if (!link && ::geteuid() != 0)
            continue; // only the superuser gives a folder away
        SCOPED_TRACE(link ? "a link to another folder" : "another user's folder");
        store.reset();
        std::filesystem::remove_all(root());
        const std::filesystem::path recordings = root() / "Recordings";
        const std::filesystem::path elsewhere = dir / "elsewhere";
        const std::filesystem::path moved = dir / "Recordings.moved";
        std::filesystem::remove_all(elsewhere);
        const Transcript withAudio = transcript("with audio", recording("a.wav"));
        AppStore& s = startWith({withAudio});
        if (link) {
            std::filesystem::rename(recordings, moved);
            std::filesystem::create_directories(elsewhere);
            writeFile(elsewhere / "a.wav", "RIFF elsewhere");
            std::filesystem::create_directory_symlink(elsewhere, recordings);
        } else {
            ASSERT_EQ(::chown(recordings.c_str(), 65534, 65534), 0);
        }

        s.deleteTranscript(withAudio);
        queue.runUntilIdle();
        EXPECT_EQ(savedLibrary().history, std::vector<Transcript>{});
        const std::string said = "The recording " + *withAudio.audioPath +
                                 " could not be removed: The folder " + recordings.string() +
                                 " must be a real directory owned by this user. It stays until a later save "
                                 "or start removes it.";
        EXPECT_EQ(s.error(), said);
        EXPECT_EQ(s.status(), AppStore::kNeedsAttentionStatus);
        EXPECT_EQ(std::ranges::count(s.errorEvents(), said, &AppIssue::message), 1);
        if (link) {
            EXPECT_EQ(readFile(elsewhere / "a.wav"), "RIFF elsewhere") << "never through the link";
            EXPECT_EQ(readFile(moved / "a.wav"), "RIFF");
        } else {
            EXPECT_EQ(readFile(recordings / "a.wav"), "RIFF");
        }

        store.reset();
        if (link) {
            std::filesystem::remove(recordings);
            std::filesystem::rename(moved, recordings);
        } else {
            ASSERT_EQ(::chown(recordings.c_str(), ::geteuid(), ::getegid()), 0);
        }
        start();
        queue.runUntilIdle();
        EXPECT_FALSE(std::filesystem::exists(recordings / "a.wav")) << "removed by the next start";
    }
}

// A deletion whose save the store keeps to try again (the library's disk full, or its keyring locked) stays
// deleted in the window and lands with the retried save, the recordings after it. A run that ends before then
// leaves it whole or not at all for the next start: finished when its listing reached the disk (the keyring
// locked), untouched when the full disk refused that too; never its entries with audio gone and the others
// back.
TEST_F(AppStoreHistory, ADeletionKeptForTheRetryStaysDeletedAndLandsWholeOrNotAtAll) {
    for (const bool keyring : {false, true})
        for (const bool clear : {false, true})
            for (const bool retried : {true, false}) {
                SCOPED_TRACE(std::string(keyring ? "the keyring is locked" : "the disk is full") + ", " +
                             (clear ? "Clear History" : "Delete transcript") + ", " +
                             (retried ? "saved by the retry" : "the run ends first"));
                store.reset();
                testing_support::SmallDisk disk(1024 * 1024);
                AppStore::Options folder = options();
                folder.root = disk / "Library";
                const std::filesystem::path recordings = *folder.root / "Recordings";
                std::filesystem::create_directories(recordings);
                writeFile(recordings / "a.wav", "RIFF");
                writeFile(recordings / "c.wav", "RIFF");
                const Transcript withAudio = transcript("with audio", recordings / "a.wav");
                const Transcript textOnly = transcript("text only");
                const Transcript other = transcript("other", recordings / "c.wav");
                LibraryState saved;
                saved.history = {withAudio, textOnly, other};
                secrets->failLookups(platform::secret_status::kSuccess);
                const LibraryVault vault = LibraryVault::withKeychain(*folder.root, keychain);
                vault.save(saved.encoded());
                if (keyring)
                    vault.enableEncryption();
                AppStore& s = start(folder);

                const auto fail = [&] {
                    if (keyring)
                        secrets->failLookups(platform::secret_status::kNotAvailable);
                    else
                        disk.fill();
                };
                const auto mend = [&] {
                    secrets->failLookups(platform::secret_status::kSuccess);
                    disk.free();
                };
                fail();
                if (clear)
                    s.clearHistory();
                else
                    s.deleteTranscript(withAudio);
                ASSERT_TRUE(queue.runUntilIdle());
                const std::vector<Transcript> deleted =
                    clear ? std::vector<Transcript>{withAudio, textOnly, other}
                          : std::vector<Transcript>{withAudio};
                EXPECT_EQ(s.library().history.size(), 3 - deleted.size()) << "it stays deleted in the window";
                EXPECT_TRUE(s.status().starts_with("Changes not saved")) << s.status();
                EXPECT_TRUE(std::filesystem::exists(recordings / "a.wav")) << "not before the save";

                if (retried) {
                    mend();
                    queue.advance(AppStore::kSaveRetryInterval);
                    ASSERT_TRUE(queue.runUntilIdle());
                    EXPECT_EQ(applied(LibraryState::decode(vault.load().value()).history, deleted),
                              Applied::whole);
                    EXPECT_EQ(s.status(), "Your changes are saved");
                }
                store.reset(); // the run ends
                mend();
                start(folder);
                const TranscriptHistory onDisk = LibraryState::decode(vault.load().value()).history;
                EXPECT_EQ(store->library().history, onDisk);
                const Applied outcome = applied(onDisk, deleted);
                EXPECT_EQ(outcome, retried || keyring ? Applied::whole : Applied::none);
                if (!clear) {
                    EXPECT_EQ(applied(onDisk, {textOnly, other}), Applied::none) << "the others stay";
                }
                store.reset(); // before the disk goes
            }
}

// A deletion whose save fails for good is put back in the window, and taken off the lists of what leaves
// storage: no later start carries it out, with or without a recording, nor after a Clear History; also when
// another save was handed over before the failure was answered (a settings change), which fails for the same
// reason, as does the save that follows it with the entries back.
TEST_F(AppStoreHistory, ADeletionPutBackIsNeverCarriedOutByALaterStart) {
    for (const bool anotherSave : {false, true})
        for (const bool clear : {false, true}) {
            SCOPED_TRACE(std::string(clear ? "Clear History" : "Delete transcript") +
                         (anotherSave ? ", another save under way" : ""));
            store.reset();
            std::filesystem::remove_all(root());
            const Transcript withAudio = transcript("with audio", recording("a.wav"));
            const Transcript textOnly = transcript("text only");
            LibraryState library;
            library.history = {withAudio, textOnly};
            // The keyring of an encrypted library holds the writer while the other save is made.
            AppStore& s = anotherSave ? startEncrypted(library) : startWith({withAudio, textOnly});
            recording("a.wav"); // again: an encrypted library starts in a fresh folder
            const std::filesystem::path file =
                root() / (anotherSave ? std::string(LibraryVault::kVaultName) : std::string("library.json"));
            // Every save fails for good: a folder in the library file's place, or (the keyring asked first) a
            // file in the vault's place that is no vault.
            const auto breakWriting = [&] {
                ASSERT_TRUE(queue.runUntilIdle());
                std::filesystem::rename(file, dir / "library.kept");
                if (anotherSave)
                    writeFile(file, "no vault");
                else
                    std::filesystem::create_directory(file);
            };
            const auto deletion = [&] {
                if (clear)
                    s.clearHistory();
                else
                    s.deleteTranscript(withAudio);
            };
            breakWriting();
            if (anotherSave) {
                secrets->holdLookups();
                deletion();
                queue.advance({}); // hands the deletion over
                ASSERT_TRUE(testing_support::eventually([&] { return secrets->heldLookups() > 0; }));
                s.updateLibrary([](LibraryState& changed) { changed.settings.retentionDays = 30; });
                ASSERT_TRUE(s.saveLibrary());
                secrets->releaseLookups();
            } else {
                deletion();
            }
            ASSERT_TRUE(queue.runUntilIdle());
            EXPECT_EQ(s.library().history, library.history) << "put back";
            const std::filesystem::path ledger = root() / "recording-storage.json";
            if (std::filesystem::exists(ledger)) {
                const auto listed =
                    RecordingStorage::State::fromJson(platform::parseJson(readFile(ledger)), "");
                EXPECT_TRUE(listed.removing.empty());
                EXPECT_TRUE(listed.deleting.empty());
            }

            store.reset();
            std::filesystem::remove_all(file);
            std::filesystem::rename(dir / "library.kept", file);
            start();
            EXPECT_EQ(store->library().history, library.history);
            EXPECT_TRUE(std::filesystem::exists(*withAudio.audioPath));
        }
}

TEST_F(AppStoreHistory, ClearingDeletesOnlyTheApplicationsRecordings) {
    const auto managed = recording("a.wav");
    writeFile(dir / "imported.m4a", "user's own");
    AppStore& s =
        startWith({transcript("one", managed), transcript("two", dir / "imported.m4a"), transcript("3")});
    s.setIsProcessing(true);
    s.clearHistory();
    EXPECT_EQ(s.library().history.size(), 3u) << "nothing happens while busy";
    s.setIsProcessing(false);

    s.clearHistory();
    EXPECT_TRUE(s.library().history.empty());
    EXPECT_TRUE(savedLibrary().history.empty());
    EXPECT_FALSE(std::filesystem::exists(managed));
    EXPECT_TRUE(std::filesystem::exists(dir / "imported.m4a"));
    EXPECT_EQ(s.status(), "Ready when you are");
}

TEST_F(AppStoreHistory, AClearingThatCannotBeWrittenKeepsTheEntriesAndTheirRecordings) {
    const auto managed = recording("a.wav");
    const std::vector<Transcript> entries = {transcript("one", managed), transcript("two")};
    AppStore& s = startWith(entries);
    breakWriting();
    s.clearHistory();
    queue.runUntilIdle();
    EXPECT_EQ(s.library().history, entries);
    EXPECT_TRUE(std::filesystem::exists(managed));
    ASSERT_TRUE(s.error());

    repairWriting();
    ASSERT_TRUE(s.chooseMode(s.library().modes[1].id)); // a later side save does not clear them either
    EXPECT_EQ(savedLibrary().history, entries);
}

TEST_F(AppStoreHistory, ExportWritesTheFinalTextUnderTheUtcDate) {
    Transcript t = transcript("raw words");
    t.text = "Final text, with ünïcode.\n";
    // 2025-03-14 23:30 in New York is 2025-03-15 03:30 UTC.
    t.date = platform::Date::fromUnixSeconds(1742009400);
    AppStore& s = startWith({t});

    doubles->fileChooser->answerSave(std::nullopt);
    s.exportTranscript(t);
    ASSERT_EQ(doubles->fileChooser->saveRequests().size(), 1u);
    EXPECT_EQ(doubles->fileChooser->saveRequests()[0].proposedName, "Lumaret-2025-03-15.txt");
    EXPECT_EQ(doubles->fileChooser->saveRequests()[0].allowedTypes,
              std::vector<platform::FileType>{platform::FileType::plainText});

    doubles->fileChooser->answerSave(dir / "export.txt");
    s.exportTranscript(t);
    EXPECT_EQ(readFile(dir / "export.txt"), t.text);
    EXPECT_FALSE(s.error().has_value());

    doubles->fileChooser->answerSave(dir / "no-such-folder" / "export.txt");
    s.exportTranscript(t);
    ASSERT_TRUE(s.error().has_value());
    EXPECT_NE(s.error()->find("no-such-folder"), std::string::npos) << *s.error();
}

TEST_F(AppStoreHistory, ImportingAudioStartsANewEntryWithoutThePasteContext) {
    AppStore& s = start();
    doubles->desktop->heldContext = CapturedContext{};
    doubles->fileChooser->answerOpen(std::nullopt);
    s.importAudio(true);
    EXPECT_FALSE(s.isProcessing());

    writeFile(dir / "Board meeting.m4a", "audio");
    doubles->fileChooser->answerOpen(dir / "Board meeting.m4a");
    s.importAudio(true);
    queue.runUntilIdle();
    ASSERT_EQ(doubles->processing.jobs().size(), 1u);
    const ProcessingJob& job = doubles->processing.jobs()[0];
    EXPECT_EQ(job.audioPath, dir / "Board meeting.m4a");
    EXPECT_EQ(job.meetingTitle, "Board meeting");
    EXPECT_TRUE(job.isMeeting);
    EXPECT_FALSE(job.owned);
    EXPECT_FALSE(job.replacing.has_value());
    EXPECT_EQ(job.mode, s.selectedMode());
    EXPECT_TRUE(doubles->desktop->heldContext.has_value()) << "a later dictation keeps its context";
    EXPECT_EQ(doubles->fileChooser->openRequests()[1].allowedTypes,
              (std::vector<platform::FileType>{platform::FileType::audio, platform::FileType::movie}));

    doubles->fileChooser->answerOpen(dir / "Board meeting.m4a");
    s.importAudio(false);
    queue.runUntilIdle();
    EXPECT_FALSE(doubles->processing.jobs()[1].meetingTitle.has_value());
}

TEST_F(AppStoreHistory, EditsAreSavedWithTheCorrectionsTheyTeach) {
    Transcript dictation = transcript("send it to cooper netties today");
    dictation.text = "Send it to cooper netties today.";
    Transcript meeting = transcript("minutes of the meeting");
    meeting.isMeeting = true;
    meeting.title = "Planning";
    LibraryState saved;
    saved.history = {dictation, meeting};
    saved.vocabulary = {{platform::Uuid::random(), "COOPER NETTIES", "old"}};
    storeLibrary(saved);
    AppStore& s = start();

    const std::string edited = "Send it to Kubernetes today.";
    const auto suggestions = CorrectionLearning::suggestions(dictation.text, edited, dictation.raw);
    const auto learned =
        std::find_if(suggestions.begin(), suggestions.end(),
                     [](const CorrectionSuggestion& c) { return c.phrase == "cooper netties"; });
    ASSERT_NE(learned, suggestions.end());
    ASSERT_TRUE(s.saveTranscriptEdits(dictation, edited, {*learned}));
    queue.runUntilIdle(); // said once the edits are on disk
    const Transcript& entry = s.library().history[0];
    EXPECT_EQ(entry.text, edited);
    EXPECT_EQ(entry.title, edited);
    ASSERT_EQ(s.library().vocabulary.size(), 1u) << "the phrase matched in another letter case";
    EXPECT_EQ(s.library().vocabulary[0].phrase, "COOPER NETTIES");
    EXPECT_EQ(s.library().vocabulary[0].replacement, learned->replacement);
    EXPECT_EQ(s.status(), "Transcript saved · 1 vocabulary corrections added");
    EXPECT_EQ(s.latestText(), edited);
    EXPECT_EQ(savedLibrary().vocabulary, s.library().vocabulary);

    const std::string longer =
        "Send it to Kubernetes today, and a long sentence follows so that the title is "
        "cut after sixty-four characters.";
    ASSERT_TRUE(s.saveTranscriptEdits(s.library().history[0], longer, {}));
    queue.runUntilIdle();
    EXPECT_EQ(s.library().history[0].title, longer.substr(0, 64));
    EXPECT_EQ(s.status(), "Transcript edits saved");

    s.setStatus("");
    ASSERT_TRUE(s.saveTranscriptEdits(meeting, "Minutes of the meeting, edited.", {}));
    queue.runUntilIdle();
    EXPECT_EQ(s.library().history[1].title, "Planning") << "a meeting keeps its title";
    EXPECT_EQ(s.status(), "Transcript edits saved");
}

TEST_F(AppStoreHistory, TwoCorrectionsOfOnePhraseAddOneEntry) {
    Transcript t = transcript("the lumen red app");
    AppStore& s = startWith({t});
    const std::string edited = "the Lumaret app";
    const auto suggestions = CorrectionLearning::suggestions(t.text, edited, t.raw);
    ASSERT_FALSE(suggestions.empty());
    CorrectionSuggestion first = suggestions[0];
    ASSERT_TRUE(s.saveTranscriptEdits(t, edited, {first, first}));
    queue.runUntilIdle();
    ASSERT_EQ(s.library().vocabulary.size(), 1u);
    EXPECT_EQ(s.library().vocabulary[0].phrase, first.phrase);
    EXPECT_EQ(s.status(), "Transcript saved · 2 vocabulary corrections added");
}

TEST_F(AppStoreHistory, EditsThatCannotBeSavedChangeNothing) {
    Transcript t = transcript("hello world");
    AppStore& s = startWith({t});
    const LibraryState before = s.library();

    EXPECT_FALSE(s.saveTranscriptEdits(t, " \n ", {}));
    EXPECT_FALSE(s.saveTranscriptEdits(transcript("not in the history"), "text", {}));
    EXPECT_FALSE(s.error().has_value());

    EXPECT_FALSE(s.saveTranscriptEdits(t, "hello there", {{"invented", "correction"}}));
    EXPECT_EQ(s.error(), "Review corrections generated from this transcript's current edits before saving.");

    s.setIsStarting(true);
    EXPECT_FALSE(s.saveTranscriptEdits(t, "hello there", {}));
    s.setIsStarting(false);

    AppStoreTestPeer::setLibraryWritable(s, false);
    EXPECT_FALSE(s.saveTranscriptEdits(t, "hello there", {}));
    EXPECT_EQ(s.library(), before);
    EXPECT_EQ(s.latestText(), "");

    AppStoreTestPeer::setLibraryWritable(s, true);
    breakWriting();
    std::optional<AppStore::SaveOutcome> outcome;
    EXPECT_TRUE(s.saveTranscriptEdits(t, "hello there", {},
                                      [&outcome](AppStore::SaveOutcome saved) { outcome = saved; }));
    queue.runUntilIdle();
    EXPECT_EQ(outcome, AppStore::SaveOutcome::failed);
    EXPECT_EQ(s.library(), before);
    EXPECT_EQ(s.latestText(), "");
    EXPECT_NE(s.status(), "Transcript edits saved");
}

} // namespace
} // namespace vellorquin
