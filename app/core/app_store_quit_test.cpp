#include "app/core/app_lifecycle.h"
#include "app/core/app_store.h"
#include "app/core/app_store_capture_fixture.h"
#include "platform/date_text.h"
#include "platform/private_files.h"
#include "testing/disk_states.h"
#include "testing/small_disk.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::fileMode;
using testing_support::readFile;

class AppStoreQuit : public AppStoreCaptureFixture {
protected:
    // Runs the store's quit-time cleanup to its end.
    void quit(AppStore& s) {
        auto cleanup = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
        ASSERT_TRUE(queue.runUntil([&] { return cleanup.isDone(); }));
    }
};

// Changes that the full disk of the library refused get a last try at the quit. When it fails too, standard
// error, which the desktop's journal keeps, says what the quit loses: why, and each text the disk does not
// hold. With room on the disk again, the last try saves them and nothing is said.
TEST_F(AppStoreQuit, ChangesTheFullDiskRefusedAreTriedOnceMoreAndWhatIsLostIsSaid) {
    const std::string text = "Please email Lumen Corp about the launch on Friday morning, before the review.";
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "room again" : "still full");
        testing_support::SmallDisk disk(1024 * 1024);
        AppStore::Options stored = options();
        stored.root = disk / "Library";
        AppStore& s = start(stored);
        disk.fill();
        Transcript entry;
        entry.title = "Launch";
        entry.raw = text;
        entry.text = text;
        s.updateLibrary(
            [&](LibraryState& library) { library.history.insert(library.history.begin(), entry); });
        EXPECT_TRUE(s.saveLibrary()) << "handed to the writer, which the disk refuses";
        ASSERT_TRUE(queue.runUntilIdle());
        ASSERT_TRUE(s.unsavedLibrary().has_value());
        if (room)
            disk.free();

        ::testing::internal::CaptureStderr();
        quit(s);
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::filesystem::path file = disk / "Library" / "library.json";
        const std::string onDisk = std::filesystem::exists(file) ? readFile(file) : "";
        if (room) {
            EXPECT_EQ(said, "");
            EXPECT_NE(onDisk.find(text), std::string::npos);
        } else {
            EXPECT_EQ(said,
                      "Lumaret: Quitting without your latest changes, which could not be saved. Could not "
                      "save your changes: The library could not be safely read or written (No space left "
                      "on device). Existing library data has been preserved.\nLumaret: Not saved, "
                      "\u201CLaunch\u201D: " +
                          text + "\n");
            EXPECT_EQ(onDisk.find(text), std::string::npos);
        }
        store.reset(); // before the disk goes
    }
}

// A deletion whose save the full disk refuses, and a quit whose last try fails too: standard error says that
// the changes are lost, and the next start does what it says, whether the lists of what leaves storage still
// fitted on the disk (64 KB left, the library larger) or not: the entry is back with its recording.
TEST_F(AppStoreQuit, ADeletionAQuitLosesIsNotCarriedOutByTheNextStart) {
    for (const std::size_t left : {std::size_t{64 * 1024}, std::size_t{0}}) {
        SCOPED_TRACE(std::to_string(left) + " bytes left");
        testing_support::SmallDisk disk(2 * 1024 * 1024);
        AppStore::Options stored = options();
        stored.root = disk / "Library";
        const std::filesystem::path recording =
            *stored.root / "Recordings" / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
        std::filesystem::create_directories(recording.parent_path());
        testing_support::writeFile(recording, readFile(speech()));
        Transcript deleted; // recent: retention keeps its audio
        deleted.date = platform::Date::now();
        deleted.title = "Deleted";
        deleted.raw = deleted.text = "Deleted, then lost with the quit.";
        deleted.audioPath = recording.string();
        Transcript large; // the library does not fit in what is left
        large.title = "Large";
        large.raw = large.text = std::string(128 * 1024, 'a');
        LibraryState library;
        library.history = {deleted, large};
        platform::private_files::createDirectories(*stored.root);
        LibraryVault::withKeychain(*stored.root, keychain).save(library.encoded());
        AppStore& s = start(stored);
        disk.fill(left);
        s.deleteTranscript(deleted);
        ASSERT_TRUE(queue.runUntilIdle());
        ASSERT_TRUE(s.unsavedLibrary().has_value()) << "refused, kept for the retry";
        ASSERT_EQ(s.library().history.size(), 1u);

        ::testing::internal::CaptureStderr();
        quit(s);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(
            said.starts_with("Lumaret: Quitting without your latest changes, which could not be saved."))
            << said;
        store.reset();
        disk.free();
        start(stored);
        EXPECT_EQ(store->library().history, library.history) << "the deletion is lost, as said";
        EXPECT_TRUE(std::filesystem::exists(recording));
        store.reset(); // before the disk goes
    }
}

// The same last try over an encrypted library whose keyring is locked, which is when it fails. Standard error
// is not encrypted: it says how many entries are lost and when they were made, and no word of what they say
// or of their titles.
TEST_F(AppStoreQuit, WhatAnEncryptedLibraryLosesIsCountedAndDatedNotQuoted) {
    Transcript edited;
    edited.date = platform::Date::fromUnixSeconds(1'767'600'000);
    edited.title = "Halvorsen freight";
    edited.raw = edited.text = "Halvorsen freight quotes arrive Thursday.";
    LibraryState library;
    library.history = {edited};
    AppStore& s = startEncrypted(library);
    secrets->failLookups(platform::secret_status::kNotAvailable);
    Transcript added;
    added.date = platform::Date::fromUnixSeconds(1'767'700'000);
    added.title = "Marisol wants";
    added.raw = added.text = "Marisol wants spreadsheet reconciled.";
    s.updateLibrary([&](LibraryState& changed) {
        changed.history.edit(
            0, [](Transcript& entry) { entry.text = "Halvorsen freight quotes arrive Wednesday instead."; });
        changed.history.insert(changed.history.begin(), added);
    });
    EXPECT_TRUE(s.saveLibrary()) << "handed to the writer, which the locked keyring refuses";
    ASSERT_TRUE(queue.runUntilIdle());
    ASSERT_TRUE(s.unsavedLibrary().has_value());
    ASSERT_TRUE(s.transcriptEncryptionEnabled());

    ::testing::internal::CaptureStderr();
    quit(s);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "Lumaret: Quitting without your latest changes, which could not be saved. Could not save your "
              "changes: " +
                  LibraryVault::VaultError::message(LibraryVault::VaultError::Case::keyUnavailable) +
                  "\nLumaret: Not saved, 2 entries of the encrypted library, made " +
                  platform::abbreviatedDateTime(added.date) + "; " +
                  platform::abbreviatedDateTime(edited.date) +
                  " (their text is left out of this log, which is not encrypted)\n");
    for (const Transcript& entry : {edited, added, s.library().history[1]})
        for (std::string words : {entry.title, entry.text}) {
            std::ranges::replace(words, '.', ' ');
            std::istringstream split(words);
            for (std::string word; split >> word;)
                EXPECT_EQ(said.find(word), std::string::npos) << word;
        }
    secrets->failLookups(platform::secret_status::kSuccess);
    EXPECT_EQ(LibraryState::decode(vault().load().value()).history, library.history);
}

TEST_F(AppStoreQuit, CleanupStopsTheDesktopServicesAndKeepsTheStoreBusy) {
    AppStore& s = startWith([](AppSettings& settings) { settings.duckOutput = true; });
    s.setPendingWorkflow(VoiceWorkflow{});
    s.setCommandRecording(true);
    doubles->modeSwitcher->visible = true;
    quit(s);
    EXPECT_TRUE(s.isTerminating());
    EXPECT_TRUE(s.busy());
    EXPECT_EQ(doubles->modelReadinessOverlay->hides, 1);
    EXPECT_GE(doubles->transcriptCopyOverlay->hides, 1);
    EXPECT_FALSE(s.commandRecording());
    EXPECT_FALSE(s.pendingWorkflow().has_value());
    EXPECT_EQ(doubles->localWhisper->state(), LocalWhisperLiveService::kReleased);
    EXPECT_EQ(doubles->desktop->stops, 1);
    EXPECT_GE(doubles->desktop->contextClears, 1);
    EXPECT_FALSE(doubles->modeSwitcher->visible);
    EXPECT_GE(doubles->overlay->hides, 1);
    EXPECT_GE(streaming().stops, 1);

    const int stops = doubles->desktop->stops;
    quit(s); // a second cleanup returns at once
    EXPECT_EQ(doubles->desktop->stops, stops);
    s.toggleRecording();
    s.transformSelection();
    EXPECT_FALSE(s.isStarting()) << "nothing starts for the rest of the run";
}

// A quit while a capture records (from the tray, or a termination signal at the session's end) keeps the
// recording for a later retry from the history, transcribing and pasting nothing, with no message in the
// window, which is closing: standard error says that it is kept, awaiting its transcription, and so does the
// next start on the Errors page, once. Killed at any instant of that quit (a SIGKILL after the SIGTERM), the
// next start keeps the recording exactly once and says so, once.
TEST_F(AppStoreQuit, ARecordingCaptureIsKeptForALaterRetryAndSaidToBeKept) {
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::string kept =
        "Lumaret ended before it had finished a recording; it is kept in History, awaiting "
        "transcription.\nRecording saved in History for playback and retry: ";
    const std::string finished =
        "Lumaret ended before the text of a finished recording was saved; the recording "
        "is kept in History, awaiting transcription.\nRecording saved in History for "
        "playback and retry: ";
    struct Case {
        const char* name;
        bool asMeeting;
        std::optional<std::string> title;
        bool fast;
        const char* entryTitle;
    } cases[] = {
        {"dictation", false, std::nullopt, false, "Recording — awaiting transcription"},
        {"fast dictation", false, std::nullopt, true, "Recording — awaiting transcription"},
        {"titled meeting", true, "Roadmap review", false, "Roadmap review — awaiting transcription"},
        {"untitled meeting", true, std::nullopt, false, "Meeting recording — awaiting transcription"},
    };
    const std::filesystem::path runs = dir / "Temporary";
    const std::vector<std::filesystem::path> folders{root(), runs};
    const auto startAfter = [&] {
        AppStore::Options next = options();
        next.interruptedRuns = runs;
        return std::ref(start(next));
    };
    const auto times = [](const AppStore& s, const std::string& message) {
        return std::ranges::count(s.errorEvents(), message, &AppIssue::message);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs);
        AppStore& s = startWith([&](AppSettings& settings) {
            settings.fastOnDeviceDictation = c.fast;
            settings.fastDictationEngine = "apple";
        });
        // Where the recorders write, as a run of the program does.
        const std::filesystem::path capture =
            runs / "run-1" / ((c.asMeeting ? "meeting-microphone-" : "") + id + ".wav");
        std::filesystem::create_directories(capture.parent_path());
        recorder().recordingFile = meetingRecorder().recordingFile = capture;
        s.toggleRecording(c.asMeeting, std::nullopt, c.title);
        settle();
        queue.advance(2s);
        ASSERT_TRUE(s.isRecording());
        const testing_support::DiskState before = testing_support::DiskState::of(folders);
        ::testing::internal::CaptureStderr();
        auto cleanup = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
        const std::vector<testing_support::DiskState> states =
            testing_support::statesUntilIdle(queue, folders, before);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(cleanup.isDone());
        ASSERT_EQ(s.library().history.size(), 1u);
        const Transcript entry = s.library().history[0];
        EXPECT_EQ(entry.title, c.entryTitle);
        EXPECT_EQ(entry.isMeeting, c.asMeeting);
        EXPECT_NEAR(entry.duration, 2.0, 1e-9);
        ASSERT_TRUE(entry.audioPath.has_value());
        const std::filesystem::path place = *entry.audioPath;
        EXPECT_EQ(place.parent_path(), recordingsFolder());
        EXPECT_EQ(fileMode(place), 0600u);
        EXPECT_EQ(readFile(place), readFile(speech()));
        EXPECT_EQ(savedLibrary().history, s.library().history);
        EXPECT_TRUE(jobs().empty()) << "nothing is transcribed or pasted";
        EXPECT_TRUE(streaming().finishTimeouts.empty());
        EXPECT_FALSE(s.error().has_value());
        EXPECT_FALSE(s.isStarting());
        EXPECT_FALSE(s.isFinishingCapture());
        EXPECT_EQ(said,
                  "Lumaret: Quitting before a recording was transcribed; it is kept in History, awaiting "
                  "transcription.\nRecording saved in History for playback and retry: " +
                      place.string() + "\n");

        // The next start says it, once.
        store.reset();
        for (const long expected : {1, 0}) {
            AppStore& next = startAfter();
            EXPECT_EQ(times(next, kept + place.string()), expected);
            EXPECT_EQ(savedLibrary().history, (TranscriptHistory{entry}));
        }

        // Killed at any instant of the quit.
        for (const testing_support::DiskState& state : states) {
            store.reset();
            state.restore(folders);
            AppStore& next = startAfter();
            const TranscriptHistory history = savedLibrary().history;
            ASSERT_EQ(history.size(), 1u) << "kept exactly once";
            ASSERT_TRUE(history[0].audioPath.has_value());
            const std::string file = *history[0].audioPath;
            SCOPED_TRACE(history[0].id == entry.id ? "its entry saved" : "its entry not saved");
            EXPECT_EQ(readFile(file), readFile(speech()));
            EXPECT_EQ(times(next, kept + file) + times(next, finished + file), 1);
            EXPECT_FALSE(std::filesystem::exists(capture));
        }
    }
}

TEST_F(AppStoreQuit, AQuitWhileFastDictationWaitsForItsTextKeepsThePlaceholder) {
    AppStore& s = startWith([](AppSettings& settings) {
        settings.fastOnDeviceDictation = true;
        settings.fastDictationEngine = "apple";
    });
    streaming().finalTranscript = "Send the report.";
    streaming().finishDelay = 3s;
    record(s);
    s.stopRecording();
    settle();
    ASSERT_EQ(s.status(), "Finalizing on-device dictation…");
    auto cleanup = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
    settle();
    EXPECT_FALSE(cleanup.isDone()) << "a stop that is finishing is waited for, not cancelled";
    queue.advance(3s);
    ASSERT_TRUE(queue.runUntil([&] { return cleanup.isDone(); }));
    ASSERT_EQ(savedLibrary().history.size(), 1u);
    EXPECT_EQ(savedLibrary().history[0].title, "Recording — awaiting transcription");
    EXPECT_TRUE(std::filesystem::exists(*savedLibrary().history[0].audioPath));
    EXPECT_TRUE(jobs().empty());
    EXPECT_FALSE(s.error().has_value());
}

TEST_F(AppStoreQuit, AStartIsCancelledAndAwaited) {
    AppStore& s = startWith();
    meetingRecorder().startDelay = 5s;
    meetingRecorder().cancelDelay = 1s;
    s.toggleRecording(true);
    settle();
    ASSERT_TRUE(s.isStarting());
    auto cleanup = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
    settle();
    EXPECT_FALSE(cleanup.isDone()) << "it waits for the meeting capture to be torn down";
    queue.advance(1s);
    ASSERT_TRUE(queue.runUntil([&] { return cleanup.isDone(); }));
    EXPECT_FALSE(s.isStarting());
    EXPECT_FALSE(s.isRecording());
    EXPECT_EQ(meetingRecorder().cancels, 1);
    EXPECT_FALSE(s.error().has_value());
    EXPECT_TRUE(s.library().history.empty());
}

TEST_F(AppStoreQuit, ProcessingIsCancelledAndAwaited) {
    AppStore& s = startWith();
    doubles->processing.state().defaultDuration = 60s;
    record(s);
    s.stopRecording();
    settle();
    ASSERT_TRUE(s.isProcessing());
    quit(s);
    EXPECT_EQ(doubles->processing.state().cancelled, 1);
    EXPECT_EQ(doubles->processing.state().finished, 0);
    EXPECT_FALSE(s.isProcessing());
}

platform::Task<void> sleepAMinute() {
    co_await platform::sleepFor(60s);
}

// A processing body that keeps going for a minute whatever happens, like a job that ignores cancellation.
platform::Task<void> stubbornProcessing(AppStore&, ProcessingJob) {
    auto& queue = co_await platform::currentQueue();
    auto work = platform::spawn(queue, [] { return sleepAMinute(); });
    co_await work.completion();
}

// A quit whose work lasts a minute, for each kind of work its cleanup waits for: a start it cancels, a
// meeting's mix, a processing that takes its time, each also with changes the disk refused. Asked for by the
// user, the quit waits for it however long it takes, shows what it waits for, takes no capture meanwhile, and
// quits once the work has ended. Asked for by the system (a termination signal, the session's end), it gives
// up at the deadline, saying why and what the unfinished work leaves; the work goes on, and says nothing more
// of giving up.
TEST_F(AppStoreQuit, AQuitWaitsForItsWorkOrGivesUpAtTheSystemsDeadlineSayingWhatItLeaves) {
    const std::string gaveUp = "Lumaret: Quitting before the quit's work has ended (its deadline passed).\n";
    const std::string captureLeft =
        "Lumaret: Quitting before a recording was kept in History; what was recorded stays in this run's "
        "temporary folder, and the next start keeps it in History.\n";
    const std::string changesLost =
        "Lumaret: Quitting without your latest changes, which could not be saved. ";
    struct Case {
        const char* name;
        bool refusedChanges;
        std::function<void(AppStore&)> work; // begins a minute of work
        std::string_view progress;
        std::vector<std::string> left; // said after the reason, each the start of its line
    };
    const Case cases[] = {
        {"a start it cancels",
         false,
         [&](AppStore& s) {
             meetingRecorder().startDelay = 5s;
             meetingRecorder().cancelDelay = 60s;
             s.toggleRecording(true);
             settle();
             ASSERT_TRUE(s.isStarting());
         },
         AppStore::kQuittingOnceStopped,
         {}},
        {"a meeting's mix",
         false,
         [&](AppStore& s) {
             meetingRecorder().stopDelay = 60s;
             record(s, true);
             ASSERT_TRUE(s.isRecording());
         },
         AppStore::kQuittingOnceKept,
         {captureLeft}},
        {"a processing that takes its time",
         false,
         [&](AppStore& s) {
             s.process({.audio = speech()});
             settle();
             ASSERT_TRUE(s.isProcessing());
         },
         AppStore::kQuittingOnceProcessed,
         {}},
        {"a meeting's mix, with changes the disk refused",
         true,
         [&](AppStore& s) {
             meetingRecorder().stopDelay = 60s;
             record(s, true);
             ASSERT_TRUE(s.isRecording());
         },
         AppStore::kQuittingOnceKept,
         {captureLeft, changesLost}},
    };
    for (const Case& c : cases) {
        for (const auto request : {AppLifecycle::Request::user, AppLifecycle::Request::system}) {
            const bool user = request == AppLifecycle::Request::user;
            SCOPED_TRACE(std::string(c.name) +
                         (user ? ", asked for by the user" : ", asked for by a signal"));
            store.reset();
            testing_support::SmallDisk disk(1024 * 1024);
            AppStore::Options stored = options();
            stored.root = disk / "Library";
            doubles = std::make_unique<doubles::AppStoreDoubles>(queue, dir / "Models");
            doubles->secrets = secrets;
            auto services = doubles->services();
            services.processRecording = &stubbornProcessing;
            store = std::make_unique<AppStore>(queue, std::move(services), stored);
            AppStore& s = *store;
            recorder().source = meetingRecorder().source = speech();
            meetingRecorder().recordingFile = captureFolder() / "meeting.wav";
            settle();
            if (c.refusedChanges) {
                disk.fill();
                s.updateLibrary([](LibraryState& library) { library.settings.language = "sv"; });
                EXPECT_TRUE(s.saveLibrary());
                settle();
                ASSERT_TRUE(s.unsavedLibrary().has_value());
            }
            c.work(s);
            std::vector<bool> replies;
            AppLifecycle lifecycle(queue, [&](bool quit) { replies.push_back(quit); });
            lifecycle.setStore(&s);

            ::testing::internal::CaptureStderr();
            const auto began = queue.now();
            EXPECT_EQ(lifecycle.applicationShouldTerminate(request), AppLifecycle::Decision::later);
            queue.advance(14s);
            settle(); // a retry of the refused changes has ended
            EXPECT_TRUE(replies.empty());
            EXPECT_EQ(s.quitProgress(), c.progress);
            EXPECT_EQ(s.statusLine(), c.progress) << "shown in place of the status";
            EXPECT_FALSE(s.canToggleRecording());
            EXPECT_EQ(s.toggleRecording(), std::string(AppStore::kShuttingDown));
            queue.advance(1s);
            const std::string saidAtTheDeadline = ::testing::internal::GetCapturedStderr();
            if (user) {
                EXPECT_TRUE(replies.empty()) << "the user's quit waits";
                EXPECT_EQ(saidAtTheDeadline, "");
            } else {
                EXPECT_EQ(replies, std::vector<bool>{true}) << "the system's quit gives up";
                EXPECT_EQ(lifecycle.termination()->state(), TerminationCoordinator::State::timedOut);
                ASSERT_TRUE(saidAtTheDeadline.starts_with(gaveUp)) << saidAtTheDeadline;
                std::string rest = saidAtTheDeadline.substr(gaveUp.size());
                for (const std::string& line : c.left) {
                    EXPECT_TRUE(rest.starts_with(line)) << "wanted " << line << "said " << rest;
                    rest = rest.substr(std::min(rest.size(), rest.find('\n') + 1));
                }
                EXPECT_EQ(rest, "") << "nothing else is left";
            }
            ::testing::internal::CaptureStderr();
            ASSERT_TRUE(queue.runUntil(
                [&] { return lifecycle.termination()->state() == TerminationCoordinator::State::ready; }));
            const std::string saidAtTheEnd = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(replies, std::vector<bool>{true})
                << "quits once, at the end of the work or at the deadline";
            EXPECT_GE(queue.now() - began, 60s);
            EXPECT_EQ(saidAtTheEnd.find("Quitting before the quit's work has ended"), std::string::npos)
                << saidAtTheEnd;
            EXPECT_EQ(lifecycle.applicationShouldTerminate(), AppLifecycle::Decision::now);
            EXPECT_TRUE(s.isTerminating());
            EXPECT_FALSE(s.canToggleRecording())
                << "a store that quits takes no capture, its work done or not";
            store.reset(); // before the disk goes
        }
    }
}

} // namespace
} // namespace vellorquin
