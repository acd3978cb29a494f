#include "app/core/app_lifecycle.h"
#include "app/core/app_store.h"
#include "app/core/app_store_capture_fixture.h"
#include "platform/date_text.h"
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

TEST_F(AppStoreQuit, ARecordingCaptureIsKeptForALaterRetryWithoutAMessage) {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = startWith([&](AppSettings& settings) {
            settings.fastOnDeviceDictation = c.fast;
            settings.fastDictationEngine = "apple";
        });
        s.toggleRecording(c.asMeeting, std::nullopt, c.title);
        settle();
        queue.advance(2s);
        ASSERT_TRUE(s.isRecording());
        quit(s);
        ASSERT_EQ(s.library().history.size(), 1u);
        const Transcript& kept = s.library().history[0];
        EXPECT_EQ(kept.title, c.entryTitle);
        EXPECT_EQ(kept.isMeeting, c.asMeeting);
        EXPECT_NEAR(kept.duration, 2.0, 1e-9);
        ASSERT_TRUE(kept.audioPath.has_value());
        EXPECT_EQ(std::filesystem::path(*kept.audioPath).parent_path(), recordingsFolder());
        EXPECT_EQ(fileMode(*kept.audioPath), 0600u);
        EXPECT_EQ(readFile(*kept.audioPath), readFile(speech()));
        EXPECT_EQ(savedLibrary().history, s.library().history);
        EXPECT_TRUE(jobs().empty()) << "nothing is transcribed or pasted";
        EXPECT_TRUE(streaming().finishTimeouts.empty());
        EXPECT_FALSE(s.error().has_value());
        EXPECT_FALSE(s.isStarting());
        EXPECT_FALSE(s.isFinishingCapture());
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

platform::Task<void> sleepTwentySeconds() {
    co_await platform::sleepFor(20s);
}

// A processing body that keeps going for 20 s whatever happens, like a job that ignores cancellation.
platform::Task<void> stubbornProcessing(AppStore&, ProcessingJob) {
    auto& queue = co_await platform::currentQueue();
    auto work = platform::spawn(queue, [] { return sleepTwentySeconds(); });
    co_await work.completion();
}

TEST_F(AppStoreQuit, AHangingCleanupIsBoundedByTheDeadlineAndTheStoreStaysClosed) {
    auto services = doubles->services();
    services.processRecording = &stubbornProcessing;
    store = std::make_unique<AppStore>(queue, std::move(services), options());
    AppStore& s = *store;
    std::vector<bool> replies;
    AppLifecycle lifecycle(queue, [&](bool quit) { replies.push_back(quit); });
    lifecycle.setStore(&s);

    s.process({.audio = dir / "a.wav"});
    settle();
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), AppLifecycle::Decision::later);
    queue.advance(15s);
    EXPECT_EQ(replies, std::vector<bool>{false});
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), AppLifecycle::Decision::cancel);
    s.toggleRecording();
    EXPECT_FALSE(s.isStarting()) << "the store keeps refusing new captures";
    queue.advance(5s);
    EXPECT_EQ(replies, std::vector<bool>{false});
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), AppLifecycle::Decision::now);
    EXPECT_TRUE(s.isTerminating());
}

} // namespace
} // namespace vellorquin
