#include "app/dictation/processing_fixture.h"
#include "app/dictation/processing_task.h"
#include "app/library/provider_http.h"
#include "app/library/recording_storage.h"
#include "platform/audio/wav_writer.h"
#include "platform/crypto.h"
#include "platform/file_descriptor.h"
#include "platform/secret_store.h"
#include "testing/disk_states.h"
#include "testing/file_size_limit.h"
#include "testing/platform/audio/test_media.h"
#include "testing/platform/memory_secret_store.h"
#include "testing/small_disk.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTextSaved = "\nYour recognized text is saved in History.";
constexpr std::string_view kRecordingSaved = "\nRecording saved in History for playback and retry: ";

class ProcessingFailures : public ProcessingFixture {
protected:
    // The path of the recording the run moved into the recordings folder.
    std::string movedRecording() const {
        for (const auto& entry : std::filesystem::directory_iterator(recordingsFolder()))
            return entry.path().string();
        return "";
    }
};

// Failures before the text is saved: the message, then where the recording is; the placeholder and the
// recording stay for a retry.
TEST_F(ProcessingFailures, FailuresBeforeTheTextIsSavedKeepTheEntryAndTheAudio) {
    ProviderConnection invalid;
    invalid.name = "Broken";
    invalid.kind = "speech";
    invalid.endpoint = "https://speech.example/v1/audio/transcriptions";
    ProviderConnection speech = invalid;
    speech.id = platform::Uuid::random();
    speech.model = "whisper-1";
    std::string keyringFailure;
    try {
        platform::MemorySecretStore failing;
        failing.failLookups(platform::secret_status::kInteractionNotAllowed);
        KeychainService(failing).load("any");
    } catch (const std::exception& error) {
        keyringFailure = error.what();
    }
    ASSERT_FALSE(keyringFailure.empty());

    struct Case {
        const char* name;
        std::function<void(LibraryState&)> configure;
        std::string message;
        std::string toolBody;
    } cases[] = {
        {"missing speech connection",
         [](LibraryState& library) { library.modes.front().speechConnectionID = platform::Uuid::random(); },
         "The speech connection selected by this mode is missing. Choose another connection in Modes.", ""},
        {"missing language connection, even without formatting",
         [](LibraryState& library) { library.modes.front().rewriteConnectionID = platform::Uuid::random(); },
         "The language connection selected by this mode is missing. Choose another connection in Modes.", ""},
        {"invalid connection",
         [&](LibraryState& library) {
             library.connections = {invalid};
             library.modes.front().speechConnectionID = invalid.id;
         },
         std::string(ProviderConnection::kInvalidMessage), ""},
        {"keyring failure",
         [&](LibraryState& library) {
             library.connections = {speech};
             library.modes.front().speechConnectionID = speech.id;
         },
         keyringFailure, ""},
        {"transcription fails",
         {},
         "whisper-cli exited with status 3. Check the executable, model and available memory.",
         "exit 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool = dictation_test::fakeWhisperCli(dir.path(), c.toolBody);
        AppStore& s = begin(c.configure);
        if (std::string(c.name) == "keyring failure")
            secrets->failLookups(platform::secret_status::kInteractionNotAllowed);
        reply("never used");
        s.process({.audio = recording(), .owned = true});
        settle();
        secrets->failLookups(platform::secret_status::kSuccess);
        EXPECT_EQ(s.error(), c.message + std::string(kRecordingSaved) + movedRecording());
        EXPECT_EQ(s.status(), "Needs attention");
        ASSERT_EQ(s.library().history.size(), 1u);
        EXPECT_EQ(s.library().history[0].title, "Recording — awaiting transcription");
        EXPECT_EQ(s.library().history[0].audioPath, movedRecording());
        EXPECT_EQ(savedLibrary().history, s.library().history);
        EXPECT_TRUE(doubles->desktop->pasted.empty());
        EXPECT_FALSE(s.isProcessing());
        freshStart();
    }
}

// The failure's short message shows where the user works: on the overlay for a few seconds, or as a desktop
// notification when the overlay is off; never the suffixes that say where the recording was kept.
TEST_F(ProcessingFailures, TheShortMessageShowsOnTheOverlayOrAsANotification) {
    const std::string message =
        "whisper-cli exited with status 3. Check the executable, model and available memory.";
    tool = dictation_test::fakeWhisperCli(dir.path(), "exit 3");
    for (const bool overlayShown : {true, false}) {
        SCOPED_TRACE(overlayShown ? "overlay" : "notification");
        AppStore& s = begin([&](LibraryState& library) {
            library.settings.showOverlay = overlayShown;
            library.settings.recordingOverlayStyle =
                overlayShown ? RecordingOverlayStyle::mini : RecordingOverlayStyle::none;
        });
        s.process({.audio = recording(), .owned = true});
        ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); }));
        ASSERT_TRUE(s.error().has_value());
        EXPECT_EQ(s.error()->rfind(message, 0), 0u) << *s.error();
        if (overlayShown) {
            ASSERT_FALSE(doubles->overlay->shown.empty());
            EXPECT_EQ(doubles->overlay->shown.back().text, message);
            EXPECT_EQ(doubles->overlay->shown.back().style, RecordingOverlayStyle::mini);
            EXPECT_TRUE(doubles->overlay->shown.back().message);
            EXPECT_TRUE(doubles->overlay->visible);
            EXPECT_EQ(s.failureNotificationCount(), 0u);
            queue.advance(AppStore::kFailureNoticeDuration);
        } else {
            EXPECT_TRUE(doubles->overlay->shown.empty());
            EXPECT_EQ(s.failureNotificationCount(), 1u);
            EXPECT_EQ(s.failureNotification(), message);
        }
        EXPECT_FALSE(doubles->overlay->visible);
        freshStart();
    }
}

// The disk refuses the history once the text is recognised (a file-size limit, as a full data folder): every
// message says only what is true (nothing claims the text is saved), and the text, kept in memory, reaches
// the disk as soon as it can, at the latest when Lumaret quits.
TEST_F(ProcessingFailures, AHistoryTheDiskRefusesAfterRecognitionIsNeverSaidSavedAndIsSavedByTheQuit) {
    AppStore& s = begin();
    // A fast dictation as its stop leaves it: the recording stored, its placeholder saved.
    std::filesystem::create_directories(recordingsFolder());
    const std::filesystem::path audio = recordingsFolder() / "dictation.wav";
    std::filesystem::copy_file(recording(), audio);
    Transcript placeholder;
    placeholder.title = std::string(ProcessingTask::kRecordingPlaceholderTitle);
    placeholder.audioPath = audio.string();
    s.updateLibrary(
        [&](LibraryState& library) { library.history.insert(library.history.begin(), placeholder); });
    ASSERT_TRUE(s.persist(s.library().withHistory(s.library().history)));
    queue.runUntilIdle();
    const std::string text = "Please email Lumen Corp about the launch on Friday morning, before the review.";
    {
        testing_support::FileSizeLimit limit(std::filesystem::file_size(root() / "library.json") + 16);
        s.process({.audio = audio, .owned = true, .replacing = placeholder.id, .stableRaw = text});
        // Not settle(): the retry of the save repeats on the queue's clock for as long as the disk refuses.
        ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); }));
        queue.runUntilIdle();
        queue.advance(AppStore::kSaveRetryInterval); // a retry while the disk still refuses
        queue.runUntilIdle();
    }
    EXPECT_EQ(s.error(), ProcessingTask::kHistoryNotSaved)
        << "one true thing: not beside a recording said saved";
    ASSERT_FALSE(doubles->overlay->shown.empty());
    EXPECT_EQ(doubles->overlay->shown.back().text, ProcessingTask::kHistoryNotSaved);
    std::vector<std::string> logged;
    for (const AppIssue& issue : s.errorEvents())
        logged.push_back(issue.message);
    EXPECT_EQ(std::ranges::count(logged,
                                 "Could not save your changes: The library could not be safely read or "
                                 "written (File too large). Existing library data has been preserved."),
              1)
        << "said once, with the reason; a retry that fails as before adds nothing";
    for (const std::string& message : logged)
        EXPECT_EQ(message.find("text is saved"), std::string::npos) << message;
    EXPECT_EQ(s.status(), "Needs attention");
    EXPECT_EQ(s.unsavedReason(), "the library could not be written");
    ASSERT_EQ(s.library().history.size(), 1u);
    EXPECT_EQ(s.library().history[0].raw, text) << "the text stays where the user can copy it";
    EXPECT_EQ(LibraryState::decode(testing_support::readFile(root() / "library.json")).history[0].raw, "");

    // The disk has room again; the quit saves what waited, before the next retry would have.
    auto quitting = platform::spawn(queue, [&] { return s.prepareForTermination(); });
    ASSERT_TRUE(queue.runUntil([&] { return quitting.isDone(); }));
    EXPECT_EQ(LibraryState::decode(testing_support::readFile(root() / "library.json")).history[0].raw, text);
    EXPECT_FALSE(s.unsavedLibrary().has_value());
}

// The library's disk is full when a dictation's text is recognised. Once the disk has room, the retry saves
// the text, the status says the changes are saved, and the dialog that said they could not be is gone.
TEST_F(ProcessingFailures, ATextTheFullDiskRefusedIsSaidSavedOnceTheRetrySavesIt) {
    testing_support::SmallDisk disk(4 * 1024 * 1024);
    const std::filesystem::path library = disk / "Library";
    AppStore& s = begin({}, library);
    std::filesystem::create_directories(library / "Recordings");
    const std::filesystem::path audio = library / "Recordings" / "dictation.wav";
    std::filesystem::copy_file(recording(), audio);
    Transcript placeholder;
    placeholder.title = std::string(ProcessingTask::kRecordingPlaceholderTitle);
    placeholder.audioPath = audio.string();
    s.updateLibrary([&](LibraryState& state) { state.history.insert(state.history.begin(), placeholder); });
    ASSERT_TRUE(s.persist(s.library().withHistory(s.library().history)));
    queue.runUntilIdle();

    disk.fill();
    const std::string text = "Please email Lumen Corp about the launch on Friday morning, before the review.";
    s.process({.audio = audio, .owned = true, .replacing = placeholder.id, .stableRaw = text});
    ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); }));
    queue.runUntilIdle();
    EXPECT_EQ(s.error(), ProcessingTask::kHistoryNotSaved);
    EXPECT_EQ(s.status(), "Needs attention");
    ASSERT_TRUE(s.saveProblem().has_value());
    EXPECT_NE(s.saveProblem()->find("(No space left on device)"), std::string::npos) << *s.saveProblem();

    disk.free();
    queue.advance(AppStore::kSaveRetryInterval);
    queue.runUntilIdle();
    EXPECT_FALSE(s.unsavedLibrary().has_value());
    EXPECT_EQ(LibraryState::decode(testing_support::readFile(library / "library.json")).history[0].raw, text);
    EXPECT_EQ(s.status(), "Your changes are saved");
    EXPECT_FALSE(s.saveProblem().has_value());
    store.reset(); // before the disk goes
}

// The library's disk has room for the entry but not for the recording, seconds of audio from another disk:
// the dictation is transcribed and pasted all the same, read where the capture is, and its entry saved with
// its text and the place it names. The message says why the move failed and then, in a sentence of its own,
// where the recording is; the short notice gives the reason first and names what failed. Once there is room
// the recording moves into its place, and the next start finds everything where its entry says.
TEST_F(ProcessingFailures, ARecordingTheDiskHasNoRoomForIsTranscribedAndMovesInOnceThereIsRoom) {
    testing_support::SmallDisk disk(4 * 1024 * 1024);
    const std::filesystem::path library = disk / "Library";
    AppStore& s = begin([](LibraryState& state) { state.settings.retainAudio = true; }, library);
    const std::filesystem::path capture = recording();
    const std::string audio = testing_support::readFile(capture);
    ASSERT_GT(audio.size(), 64u * 1024) << "seconds of audio";
    ASSERT_TRUE(queue.runUntilIdle());
    // Room for the library's saves (each writes a whole new file beside the old one), not for the audio.
    disk.fill(2 * std::filesystem::file_size(library / "library.json") + 16 * 1024);
    ASSERT_LT(disk.available(), audio.size());
    reply("Please email Lumen Corp about the launch.");
    s.process({.audio = capture, .owned = true});
    // Its move is tried again every few seconds meanwhile: the queue is never idle with the clock let run.
    ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); }));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(toolCalls().size(), 1u) << "transcribed";
    EXPECT_EQ(doubles->desktop->pasted,
              (std::vector<std::string>{"Please email Lumen Corp about the launch."}));
    const auto onDisk = [&library] {
        return LibraryState::decode(testing_support::readFile(library / "library.json")).history;
    };
    ASSERT_EQ(onDisk().size(), 1u);
    const Transcript entry = onDisk()[0];
    EXPECT_EQ(entry.raw, "Please email Lumen Corp about the launch.");
    ASSERT_TRUE(entry.audioPath.has_value());
    const std::filesystem::path place = *entry.audioPath;
    EXPECT_EQ(place.parent_path(), library / "Recordings");
    EXPECT_FALSE(std::filesystem::exists(place));
    EXPECT_EQ(s.recordingFile(place), capture) << "Play and Retry read the capture";
    EXPECT_EQ(s.error(), "The recording could not be moved to " + place.string() +
                             ": No space left on device. It is preserved at " + capture.string() +
                             " and moves to its history entry as soon as it can." + std::string(kTextSaved));
    const std::string notice =
        doubles->overlay->shown.empty() ? s.failureNotification() : doubles->overlay->shown.back().text;
    EXPECT_EQ(notice,
              "No space left on device. The recording could not be moved. It is preserved and moves to "
              "its history entry as soon as it can.");
    const auto leftInStorage = [&library] {
        std::vector<std::filesystem::path> left;
        for (const auto& file : std::filesystem::directory_iterator(library / "Recordings"))
            left.push_back(file.path());
        return left;
    };
    EXPECT_EQ(leftInStorage(), std::vector<std::filesystem::path>{}) << "no part of a copy";

    queue.advance(AppStore::kSaveRetryInterval); // still no room: nothing is written
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(leftInStorage(), std::vector<std::filesystem::path>{});
    disk.free();
    queue.advance(AppStore::kSaveRetryInterval);
    ASSERT_TRUE(queue.runUntil([&] { return std::filesystem::exists(place); }));
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(testing_support::readFile(place), audio);
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_EQ(s.recordingFile(place), place);

    AppStore::Options restarted = options();
    restarted.root = library;
    doubles = makeDoubles();
    start(restarted);
    EXPECT_EQ(store->library().history, onDisk());
    EXPECT_TRUE(std::ranges::none_of(store->errorEvents(), [&place](const AppIssue& issue) {
        return issue.message.find(place.string()) != std::string::npos;
    })) << "nothing is left for it to say";
    EXPECT_TRUE(std::filesystem::exists(place));
    store.reset(); // before the disk goes
}

// The same with "Keep audio" off: the dictation is transcribed from where the capture is, its final save
// drops the recording, and the capture goes with it; nothing is tried again for the rest of the run.
TEST_F(ProcessingFailures, ARecordingTheDiskHasNoRoomForThatTheSettingsDropIsNotTriedAgain) {
    testing_support::SmallDisk disk(4 * 1024 * 1024);
    const std::filesystem::path library = disk / "Library";
    AppStore& s = begin([](LibraryState& state) { state.settings.retainAudio = false; }, library);
    const std::filesystem::path capture = recording();
    ASSERT_TRUE(queue.runUntilIdle());
    disk.fill(2 * std::filesystem::file_size(library / "library.json") + 16 * 1024);
    reply("Please email Lumen Corp about the launch.");
    s.process({.audio = capture, .owned = true});
    ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); }));
    ASSERT_TRUE(queue.runUntilIdle());
    ASSERT_EQ(s.library().history.size(), 1u);
    EXPECT_EQ(s.library().history[0].raw, "Please email Lumen Corp about the launch.");
    EXPECT_FALSE(s.library().history[0].audioPath.has_value());
    EXPECT_FALSE(std::filesystem::exists(capture)) << "gone with the final save";
    disk.free();
    queue.advance(2 * AppStore::kSaveRetryInterval);
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(queue.pendingTimers(), 0u) << "nothing is tried again";
    EXPECT_TRUE(std::filesystem::is_empty(library / "Recordings"));
    store.reset(); // before the disk goes
}

// "Keep audio" on, and an imported file to be copied into storage, whose disk has no room for it: nothing is
// written there at all (the copy is refused before it begins), nothing stays listed as on its way in, and no
// part of a copy is left, for a later start to take in as a recording without an entry. The run goes on: its
// text is saved, and the failure says what was not kept, and that the text is.
TEST_F(ProcessingFailures, AnImportStorageHasNoRoomForLeavesNoPartOfACopy) {
    testing_support::SmallDisk disk(4 * 1024 * 1024);
    const std::filesystem::path library = disk / "Library";
    AppStore& s = begin([](LibraryState& state) { state.settings.retainAudio = true; }, library);
    const std::filesystem::path imported = recording("imported.wav");
    std::filesystem::create_directories(library / "Recordings");
    // Every file made in the recordings folder, however briefly.
    const platform::FileDescriptor made(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(made.get(), (library / "Recordings").c_str(), IN_CREATE), 0);
    disk.fill(32 * 1024);
    reply("Please email Lumen Corp about the launch.");
    s.process({.audio = imported, .owned = false});
    ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); }));
    ASSERT_TRUE(queue.runUntilIdle());
    char events[4096];
    EXPECT_LT(::read(made.get(), events, sizeof events), 0) << "nothing was written there, not even in part";
    ASSERT_TRUE(s.error().has_value());
    const std::string copy = *s.error();
    const std::string prefix = "The audio could not be copied to " + (library / "Recordings").string() + "/";
    EXPECT_TRUE(copy.starts_with(prefix)) << copy;
    EXPECT_TRUE(
        copy.ends_with(": No space left on device. Your recognized text is saved in History without it."))
        << copy;
    const std::string notice =
        doubles->overlay->shown.empty() ? s.failureNotification() : doubles->overlay->shown.back().text;
    EXPECT_EQ(
        notice,
        "No space left on device. The audio could not be copied. Your recognized text is saved in History "
        "without it.");
    const LibraryState saved = LibraryState::decode(testing_support::readFile(library / "library.json"));
    ASSERT_EQ(saved.history.size(), 1u);
    EXPECT_EQ(saved.history[0].raw, "Please email Lumen Corp about the launch.");
    EXPECT_FALSE(saved.history[0].audioPath.has_value());
    EXPECT_TRUE(RecordingStorage(library).state().entering.empty()) << "not listed as on its way in";
    const auto stored = [&library] {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(library / "Recordings"))
            for (const auto& file : std::filesystem::directory_iterator(library / "Recordings"))
                files.push_back(file.path());
        return files;
    };
    EXPECT_EQ(stored(), std::vector<std::filesystem::path>{});
    EXPECT_TRUE(std::filesystem::exists(imported));

    disk.free();
    AppStore::Options next = options();
    next.root = library;
    doubles = makeDoubles();
    start(next);
    EXPECT_EQ(stored(), std::vector<std::filesystem::path>{});
    EXPECT_TRUE(std::ranges::none_of(store->library().history,
                                     [](const Transcript& entry) { return entry.audioPath.has_value(); }));
    store.reset(); // before the disk goes
}

// A dictation while the data folder has no room for the history (full, or a few kilobytes left): the
// recording reaches the recogniser and its text is pasted all the same. Its
// entry stays in History with its text and audio (Play and Retry read the capture where it is) while nothing
// enters storage; once there is room, the save the store tries again puts the entry on disk, and only then
// does the capture move into its place.
TEST_F(ProcessingFailures, ADictationWhoseHistoryHasNoRoomIsTranscribedPastedAndKeptUntilItCanBeSaved) {
    FakeProvider provider;
    provider.transcriptionReply = R"({"text":"Cloud words arrive."})";
    ProviderConnection speech;
    speech.name = "Local cloud";
    speech.kind = "speech";
    speech.endpoint = provider.url("/v1/audio/transcriptions");
    speech.model = "whisper-large";
    keychain.save("sk-speech", speech.keychainAccount());
    const auto configure = [&speech](LibraryState& library) {
        library.connections = {speech};
        library.modes.front().speechConnectionID = speech.id;
        library.settings.retainAudio = true;
        for (int index = 0; index < 40; ++index) { // a library of some 20 KB
            Transcript earlier;
            earlier.title = "Earlier " + std::to_string(index);
            earlier.raw = earlier.text = std::string(300, 'w');
            library.history.push_back(earlier);
        }
    };
    for (const std::size_t left : {std::size_t{0}, std::size_t{8 * 1024}}) {
        SCOPED_TRACE(std::to_string(left) + " bytes left");
        testing_support::SmallDisk disk(4 * 1024 * 1024);
        const std::filesystem::path library = disk / "Library";
        AppStore& s = begin(configure, library);
        ASSERT_TRUE(queue.runUntilIdle());
        const std::filesystem::path capture = recording(); // the capture folder lies elsewhere
        const std::string audio = testing_support::readFile(capture);
        disk.fill(left);
        const std::size_t asked = provider.count();

        s.process({.audio = capture, .owned = true});
        ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); }));
        EXPECT_EQ(provider.count(), asked + 1) << "sent to the recogniser";
        EXPECT_EQ(doubles->desktop->pasted, (std::vector<std::string>{"Cloud words arrive."}));
        ASSERT_FALSE(s.library().history.empty());
        const Transcript entry = s.library().history[0];
        EXPECT_EQ(entry.raw, "Cloud words arrive.");
        ASSERT_TRUE(entry.audioPath.has_value());
        const std::filesystem::path place = *entry.audioPath;
        EXPECT_EQ(place.parent_path(), library / "Recordings");
        EXPECT_FALSE(std::filesystem::exists(place)) << "nothing enters storage before its entry is saved";
        EXPECT_EQ(s.recordingFile(place), capture);
        EXPECT_EQ(testing_support::readFile(capture), audio);
        EXPECT_TRUE(s.unsavedLibrary().has_value()) << "its save is tried again";
        const auto onDisk = [&library] {
            return LibraryState::decode(testing_support::readFile(library / "library.json")).history;
        };
        EXPECT_TRUE(std::ranges::none_of(onDisk(), [&](const Transcript& e) { return e.id == entry.id; }));
        EXPECT_EQ(s.error(), std::string(ProcessingTask::kHistoryNotSaved)) << "nothing is said to be saved";

        s.replayAudio(entry);
        ASSERT_FALSE(doubles->playback.openedFiles().empty());
        EXPECT_EQ(doubles->playback.openedFiles().back(), capture) << "Play";
        s.stopPlayback();
        s.reprocess(entry, std::nullopt);
        ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); }));
        EXPECT_EQ(provider.count(), asked + 2) << "Retry";
        EXPECT_FALSE(std::filesystem::exists(place));

        // Room again: the retried save is on disk, then the capture moves into the place it names.
        disk.free();
        queue.advance(AppStore::kSaveRetryInterval);
        ASSERT_TRUE(queue.runUntil([&] { return std::filesystem::exists(place); }));
        ASSERT_TRUE(queue.runUntilIdle());
        const TranscriptHistory saved = onDisk();
        const auto kept = std::ranges::find(saved, entry.id, &Transcript::id);
        ASSERT_NE(kept, saved.end());
        EXPECT_EQ(kept->raw, "Cloud words arrive.");
        EXPECT_EQ(kept->audioPath, place.string());
        EXPECT_EQ(testing_support::readFile(place), audio);
        EXPECT_FALSE(std::filesystem::exists(capture));
        EXPECT_EQ(s.recordingFile(place), place);
        EXPECT_FALSE(s.unsavedLibrary().has_value());
        store.reset();
        freshStart();
    }
}

TEST_F(ProcessingFailures, FailuresOfImportsAndOfSecuringTheRecording) {
    struct Case {
        const char* name;
        std::function<AppStore::ProcessArguments(AppStore&)> arguments;
        std::function<std::string(AppStore&)> message;
        std::size_t entries;
    } cases[] = {
        {"an import with an empty transcript",
         [&](AppStore&) {
             reply("[SILENCE]");
             return AppStore::ProcessArguments{.audio = recording()};
         },
         [](AppStore&) { return std::string(ProcessingTask::kNoSpeechRecognized); }, 0},
        {"the recording to secure is gone",
         [&](AppStore&) { return AppStore::ProcessArguments{.audio = dir / "gone.wav", .owned = true}; },
         [&](AppStore& s) { return s.errorEvents().back().message; }, 0},
        {"the placeholder cannot be saved",
         [&](AppStore&) {
             return AppStore::ProcessArguments{
                 .audio = recording(), .duration = std::numeric_limits<double>::infinity(), .owned = true};
         },
         // Not moved: the recording stays where the capture left it, no entry refers to it, and the message
         // says where it is.
         [&](AppStore&) { return ProcessingTask::preservedMessage(recording()); }, 0},
        {"the first save of an import fails",
         [&](AppStore& s) {
             reply("Hello there");
             breakSaving();
             (void)s;
             return AppStore::ProcessArguments{.audio = recording()};
         },
         [](AppStore&) { return std::string(ProcessingTask::kHistoryNotSaved); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = begin();
        s.process(c.arguments(s));
        settle();
        ASSERT_TRUE(s.error().has_value());
        if (std::string(c.name) == "the recording to secure is gone") {
            EXPECT_NE(s.error()->find("gone.wav"), std::string::npos) << *s.error();
            EXPECT_EQ(s.error()->find("Recording saved"), std::string::npos);
        } else {
            if (std::string(c.name) == "the placeholder cannot be saved") {
                EXPECT_TRUE(std::filesystem::exists(dir / "capture.wav"));
                EXPECT_TRUE(std::filesystem::is_empty(recordingsFolder()));
            }
            EXPECT_EQ(*s.error(), c.message(s));
        }
        EXPECT_EQ(s.status(), "Needs attention");
        EXPECT_EQ(s.library().history.size(), c.entries);
        freshStart();
    }
}

TEST_F(ProcessingFailures, AFailedRetryOfASavedEntryKeepsItsEarlierText) {
    AppStore& s = begin([](LibraryState& library) { library.settings.retainAudio = true; });
    reply("First take");
    s.process({.audio = recording(), .owned = true});
    settle();
    ASSERT_EQ(s.library().history.size(), 1u);
    const Transcript saved = s.library().history[0];

    tool = dictation_test::fakeWhisperCli(dir.path(), "exit 9");
    s.updateLibrary([&](LibraryState& library) { library.settings.localExecutable = tool.string(); });
    s.process({.audio = *saved.audioPath, .duration = saved.duration, .replacing = saved.id});
    settle();
    EXPECT_EQ(s.error(),
              "whisper-cli exited with status 9. Check the executable, model and available memory." +
                  std::string(kTextSaved) + std::string(kRecordingSaved) + *saved.audioPath);
    ASSERT_EQ(s.library().history.size(), 1u);
    EXPECT_EQ(s.library().history[0], saved);
}

// An entry that awaited its transcription, after a transcription that failed or as the next start's recovery
// keeps a capture, is titled like any transcribed entry once its Retry succeeds: a dictation by its text, a
// meeting by its own title, never as still awaiting. A title the user gave a meeting stays as it is.
TEST_F(ProcessingFailures, ASuccessfulRetryNoLongerSaysTheEntryAwaitsItsTranscription) {
    struct Case {
        const char* name;
        bool meeting;
        std::optional<std::string> meetingTitle; // the meeting's own, absent when it has none
        bool recovered;                          // kept by the recovery, else left by a failed transcription
        std::string retried;
    };
    const std::string text = "Please email LumenCorp about the launch";
    const std::string track(ProcessingTask::kMeetingTrackTitle);
    const Case cases[] = {
        {"a dictation whose transcription failed", false, std::nullopt, false, text},
        {"a recovered dictation", false, std::nullopt, true, text},
        {"an untitled meeting whose transcription failed", true, std::nullopt, false, "Meeting recording"},
        {"a recovered meeting", true, std::nullopt, true, "Meeting recording"},
        {"a titled meeting whose transcription failed", true, "Design review", false, "Design review"},
        {"a recovered meeting's system track", true, track, true, track},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool = dictation_test::fakeWhisperCli(dir.path(), c.recovered ? "" : "exit 3");
        AppStore& s = begin([](LibraryState& library) {
            library.settings.retainAudio = true;
            library.vocabulary = {{platform::Uuid::random(), "lumen corp", "LumenCorp"}};
        });
        if (c.recovered) {
            Transcript kept;
            kept.date = platform::Date::now();
            kept.title = ProcessingTask::awaitingTitle(c.meeting, c.meetingTitle);
            kept.isMeeting = c.meeting;
            kept.duration = 3;
            std::filesystem::create_directories(recordingsFolder());
            kept.audioPath = (recordingsFolder() / "kept.wav").string();
            std::filesystem::copy_file(recording(), *kept.audioPath);
            s.updateLibrary([&](LibraryState& library) { library.history.push_back(kept); });
            ASSERT_TRUE(s.persist(s.library()));
        } else {
            s.process({.audio = recording(),
                       .duration = 3,
                       .isMeeting = c.meeting,
                       .owned = true,
                       .meetingTitle = c.meetingTitle});
            settle();
            tool = dictation_test::fakeWhisperCli(dir.path());
            s.updateLibrary([&](LibraryState& library) { library.settings.localExecutable = tool.string(); });
        }
        ASSERT_EQ(s.library().history.size(), 1u);
        const Transcript awaiting = s.library().history[0];
        ASSERT_EQ(awaiting.title, ProcessingTask::awaitingTitle(c.meeting, c.meetingTitle));
        ASSERT_TRUE(awaiting.text.empty());

        reply("Please email lumen corp about the launch");
        s.reprocess(awaiting, std::nullopt);
        settle();
        EXPECT_FALSE(s.error().has_value()) << *s.error();
        ASSERT_EQ(s.library().history.size(), 1u);
        EXPECT_EQ(s.library().history[0].text, text);
        EXPECT_EQ(s.library().history[0].title, c.retried);
        EXPECT_EQ(savedLibrary().history, s.library().history);

        // Another Retry of the transcribed entry keeps its title.
        s.reprocess(s.library().history[0], std::nullopt);
        settle();
        EXPECT_FALSE(s.error().has_value()) << *s.error();
        EXPECT_EQ(s.library().history[0].title, c.retried);
        freshStart();
    }
}

TEST_F(ProcessingFailures, EmptyingTheSilentRecordingsEntryCanFail) {
    AppStore& s = begin();
    Transcript placeholder;
    placeholder.title = "Recording — awaiting transcription";
    const auto silent = dictation_test::silence(recordingsFolder().parent_path() / "silent.wav");
    s.updateLibrary([&](LibraryState& library) { library.history.push_back(placeholder); });
    ASSERT_TRUE(s.persist(s.library()));
    breakSaving();
    s.process({.audio = silent, .owned = true, .replacing = placeholder.id});
    settle();
    EXPECT_EQ(s.error(), "The empty recording could not be cleared from History. Its audio was kept.");
    EXPECT_TRUE(std::filesystem::exists(silent));
    EXPECT_EQ(s.library().history.size(), 2u) << "the history is put back";
}

// A silent dictation whose entry cannot be cleared from the history keeps its audio, as it says, at the next
// start too: the clearing is put back everywhere at once, so that no start carries it out later.
TEST_F(ProcessingFailures, ASilentDictationWhoseEntryCannotBeClearedKeepsItsAudioAtTheNextStart) {
    AppStore& s = begin();
    s.process({.audio = dictation_test::silence(dir / "silent.wav"), .owned = true});
    ASSERT_TRUE(queue.runUntil([&] { return recordingsCount() == 1; })) << "kept, then found silent";
    const std::string place = movedRecording();
    breakSaving();
    settle();
    ASSERT_TRUE(s.error().has_value());
    EXPECT_EQ(
        s.error()->rfind("The empty recording could not be cleared from History. Its audio was kept.", 0), 0u)
        << *s.error();

    doubles = makeDoubles();
    start();
    EXPECT_TRUE(std::filesystem::exists(place));
    EXPECT_TRUE(std::ranges::any_of(savedLibrary().history,
                                    [&place](const Transcript& entry) { return entry.audioPath == place; }));
}

// Failures after the first save: the message says the text is saved; nothing is pasted.
TEST_F(ProcessingFailures, FailuresAfterTheTextIsSaved) {
    FakeProvider provider;
    struct Case {
        const char* name;
        std::function<void(LibraryState&)> configure;
        std::function<void(AppStore&)> during; // once formatting has begun, before its answer is handled
        std::string message;
        std::string text; // of the entry afterwards
    } cases[] = {
        {"a formatting endpoint that is not a URL",
         [](LibraryState& library) {
             library.modes.front().instruction = "Formal.";
             library.settings.rewriteModel = "llama3";
             library.settings.rewriteEndpoint = "http://local host/v1";
         },
         {},
         std::string(ProcessingTask::kInvalidFormattingEndpoint),
         "Hello there"},
        // The provider's answer is set before the run: the request may be answered before the test sees it.
        {"the provider refuses",
         [&](LibraryState& library) {
             library.modes.front().instruction = "Formal.";
             library.settings.rewriteModel = "llama3";
             library.settings.rewriteEndpoint = provider.url("/v1/chat/completions");
             provider.chatStatus = 500;
         },
         {},
         ProviderHTTP::statusMessage(500),
         "Hello there"},
        {"the final save fails",
         [&](LibraryState& library) {
             library.modes.front().instruction = "Formal.";
             library.settings.rewriteModel = "llama3";
             library.settings.rewriteEndpoint = provider.url("/v1/chat/completions");
             provider.chatStatus = 200;
         },
         [&](AppStore&) { breakSaving(); }, std::string(ProcessingTask::kFinalTranscriptNotSaved),
         "Formatted reply."},
        {"speaker models are missing",
         [](LibraryState& library) { library.settings.enableSpeakerSeparation = true; },
         {},
         std::string(ProcessingTask::kSpeakerModelsMissing),
         "Hello there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = begin(c.configure);
        reply("Hello there");
        const bool meeting = std::string(c.name) == "speaker models are missing";
        s.process({.audio = recording(), .isMeeting = meeting, .owned = true, .meetingTitle = "Hello there"});
        if (c.during) {
            ASSERT_TRUE(queue.runUntil([&] { return s.status() == "Formatting…"; }));
            c.during(s);
        }
        settle();
        const std::string audio = movedRecording();
        EXPECT_EQ(s.error(), c.message + std::string(kTextSaved) + std::string(kRecordingSaved) + audio);
        EXPECT_EQ(s.status(), "Needs attention");
        ASSERT_FALSE(s.library().history.empty());
        EXPECT_EQ(s.library().history[0].raw, "Hello there");
        EXPECT_EQ(s.library().history[0].text, c.text);
        EXPECT_EQ(s.library().history[0].audioPath, audio) << "the recording is kept for recovery";
        EXPECT_TRUE(std::filesystem::exists(audio));
        EXPECT_TRUE(doubles->desktop->pasted.empty());
        EXPECT_TRUE(doubles->transcriptCopyOverlay->shown.empty());
        freshStart();
    }
}

TEST_F(ProcessingFailures, SpeakerLabellingNeedsTimestampsAndAWorkingDiarizer) {
    FakeProvider provider;
    ProviderConnection speech;
    speech.name = "No timestamps";
    speech.kind = "speech";
    speech.endpoint = provider.url("/v1/audio/transcriptions");
    speech.model = "whisper-1";
    struct Case {
        const char* name;
        bool cloud;
        std::optional<std::string> diarizerFailure;
        std::string message;
    } cases[] = {
        {"a provider without segments", true, std::nullopt,
         std::string(ProcessingTask::kSpeakerLabelsNeedTimestamps)},
        {"the diarizer fails", false, "Speaker models are unavailable.", "Speaker models are unavailable."},
        {"a speaker model file changed", false,
         "Speaker model SHA256 verification failed: plda-parameters.json",
         "Speaker model SHA256 verification failed: plda-parameters.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStore& s = begin([&](LibraryState& library) {
            library.settings.enableSpeakerSeparation = true;
            library.settings.rewriteModel = "llama3";
            library.settings.rewriteEndpoint = provider.url("/v1/chat/completions");
            if (c.cloud) {
                library.connections = {speech};
                library.modes.front().speechConnectionID = speech.id;
            }
        });
        doubles->diarizationModels->installed = true;
        doubles->offlineDiarization->failure = c.diarizerFailure;
        const std::size_t requestsBefore = provider.count();
        reply("Agenda first");
        s.process({.audio = recording(), .isMeeting = true, .owned = true});
        settle();
        ASSERT_TRUE(s.error().has_value());
        EXPECT_EQ(s.error()->substr(0, c.message.size() + kTextSaved.size()),
                  c.message + std::string(kTextSaved));
        EXPECT_EQ(s.status(), "Needs attention");
        ASSERT_EQ(s.library().history.size(), 1u);
        EXPECT_EQ(s.library().history[0].title, "Meeting");
        EXPECT_EQ(provider.count() - requestsBefore, c.cloud ? 1u : 0u)
            << "only the upload; no meeting notes";
        // Audio retention is off, yet the recording stays with its entry for a retry.
        EXPECT_FALSE(s.library().settings.retainAudio);
        const auto& audio = s.library().history[0].audioPath;
        ASSERT_TRUE(audio.has_value());
        EXPECT_TRUE(std::filesystem::exists(*audio));
        EXPECT_NE(s.error()->find(std::string(kRecordingSaved) + *audio), std::string::npos);
        EXPECT_EQ(savedLibrary().history[0].audioPath, audio);
        freshStart();
    }
}

TEST_F(ProcessingFailures, SpeakerLabelsThatCannotBeSavedStopTheRun) {
    AppStore& s = begin([](LibraryState& library) { library.settings.enableSpeakerSeparation = true; });
    doubles->diarizationModels->installed = true;
    doubles->offlineDiarization->turns = {{0, 5, "S1"}};
    doubles->offlineDiarization->onCall = [&] { breakSaving(); };
    reply("Agenda first");
    s.process({.audio = recording(), .isMeeting = true, .owned = true});
    settle();
    EXPECT_EQ(s.error(), std::string(ProcessingTask::kSpeakerLabelsNotSaved) + std::string(kTextSaved) +
                             std::string(kRecordingSaved) + movedRecording());
    EXPECT_FALSE(savedLibrary().history[0].segments->front().speaker.has_value()) << "labels were not saved";
}

// A run that is cancelled, superseded or overtaken by quitting.
class ProcessingCancellation : public ProcessingFixture {};

TEST_F(ProcessingCancellation, CancellingBeforeTheTextIsSavedKeepsThePlaceholderForARetry) {
    const auto pid = dir / "pid";
    tool = slowTool(pid);
    AppStore& s = begin();
    const auto capture = recording();
    s.process({.audio = capture, .owned = true});
    ASSERT_TRUE(queue.runUntil([&] { return s.library().history.size() == 1; }));
    ASSERT_TRUE(runUntilOutside([&] { return toolProcess(pid).has_value(); })) << "the tool is transcribing";
    const Transcript placeholder = s.library().history[0];
    const auto run = s.processingTask();
    s.setStatus("Cancelled by the user");
    AppStoreTestPeer::cancelProcessing(s);

    // A new run starts at once and must not be disturbed by the old one's end.
    tool = dictation_test::fakeWhisperCli(dir.path());
    s.updateLibrary([&](LibraryState& library) { library.settings.localExecutable = tool.string(); });
    reply("Second take");
    s.process({.audio = recording("second.wav")});
    ASSERT_TRUE(queue.runUntil([&] { return run.isDone(); }));
    settle();
    EXPECT_EQ(s.status(), "Transcript ready") << testing::PrintToString(statuses);
    ASSERT_EQ(s.library().history.size(), 2u);
    EXPECT_EQ(s.library().history[0].raw, "Second take");
    EXPECT_EQ(s.library().history[1], placeholder) << "the cancelled recording waits for a retry";
    ASSERT_TRUE(placeholder.audioPath.has_value());
    EXPECT_TRUE(std::filesystem::exists(*placeholder.audioPath));
    EXPECT_EQ(savedLibrary().history, s.library().history);
}

// A cancel in each phase of a capture: what the stop or the processing has already saved (the placeholder
// "… — awaiting transcription" and its recording) stays for a retry, whether the page's Cancel or Escape (for
// a dictation; Escape leaves a meeting alone) asked for it; a capture that nothing has saved yet goes.
TEST_F(ProcessingCancellation, ACancelKeepsThePlaceholderAndTheRecordingAlreadySaved) {
    enum class Phase { recording, stopping, processing };
    struct Case {
        const char* name;
        bool meeting;
        Phase phase;
        bool byEscape;
        bool kept;
    };
    const Case cases[] = {
        {"dictation being recorded", false, Phase::recording, false, false},
        {"meeting being recorded", true, Phase::recording, false, false},
        {"dictation being stopped, its placeholder saved by fast dictation", false, Phase::stopping, false,
         true},
        {"meeting being stopped, its tracks still being mixed", true, Phase::stopping, false, false},
        {"dictation awaiting its transcript, by the page's Cancel", false, Phase::processing, false, true},
        {"dictation awaiting its transcript, by Escape", false, Phase::processing, true, true},
        {"meeting awaiting its transcript, by the page's Cancel", true, Phase::processing, false, true},
    };
    const auto captures = dir / "capture";
    const auto pid = dir / "pid";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        std::filesystem::remove(pid);
        tool = slowTool(pid);
        // A dictation's stop waits for fast dictation's final text, a meeting's for its mix.
        const bool stopping = c.phase == Phase::stopping;
        AppStore& s = begin([&](LibraryState& library) {
            library.settings.fastOnDeviceDictation = stopping && !c.meeting;
            library.settings.fastDictationEngine = "apple";
        });
        doubles->streamingSpeech->finalTranscript = "Please email Lumen Corp about the launch.";
        doubles->streamingSpeech->finishDelay = stopping ? 30s : 0s;
        doubles->meetingRecorder->stopDelay = stopping ? 30s : 0s;
        std::filesystem::create_directories(captures);
        doubles->recorder->source = doubles->meetingRecorder->source = recording("source.wav");
        doubles->recorder->recordingFile = captures / "dictation.wav";
        doubles->meetingRecorder->recordingFile = captures / "meeting.wav";

        s.toggleRecording(c.meeting);
        ASSERT_TRUE(queue.runUntilIdle());
        ASSERT_TRUE(s.isRecording());
        if (c.phase != Phase::recording)
            s.stopRecording();
        if (stopping) {
            ASSERT_TRUE(queue.runUntilIdle());
            ASSERT_TRUE(s.isFinishingCapture());
        }
        if (c.phase == Phase::processing) {
            ASSERT_TRUE(runUntilOutside([&] { return toolProcess(pid).has_value(); }))
                << "the tool is transcribing";
        }
        const TranscriptHistory before = s.library().history;

        if (c.byEscape)
            doubles->desktop->onCancel();
        else
            s.cancel();
        EXPECT_EQ(s.status(), "Cancelled");
        ASSERT_TRUE(queue.runUntilIdle(true));

        const LibraryState saved = savedLibrary();
        EXPECT_EQ(saved.history, s.library().history);
        EXPECT_FALSE(std::filesystem::exists(captures / "dictation.wav"));
        EXPECT_FALSE(std::filesystem::exists(captures / "meeting.wav"));
        if (!c.kept) {
            EXPECT_TRUE(s.library().history.empty());
            EXPECT_EQ(recordingsCount(), 0u);
            continue;
        }
        ASSERT_EQ(before.size(), 1u) << "the placeholder was saved before the cancel";
        ASSERT_EQ(s.library().history.size(), 1u);
        const Transcript& entry = s.library().history[0];
        EXPECT_EQ(entry, before[0]);
        EXPECT_EQ(entry.raw, "");
        EXPECT_EQ(entry.isMeeting, c.meeting);
        EXPECT_TRUE(entry.title.ends_with(" — awaiting transcription")) << entry.title;
        ASSERT_TRUE(entry.audioPath.has_value());
        EXPECT_EQ(std::filesystem::path(*entry.audioPath).parent_path(), recordingsFolder());
        EXPECT_TRUE(std::filesystem::exists(*entry.audioPath));
        EXPECT_EQ(recordingsCount(), 1u);
    }
}

TEST_F(ProcessingCancellation, CancellingAfterTheTextIsSavedKeepsEverything) {
    std::atomic<bool> release = false;
    FakeProvider provider; // after what its hook reads: it stops serving first
    provider.onChat = [&] { testing_support::eventually([&] { return release.load(); }); };
    AppStore& s = begin([&](LibraryState& library) {
        library.modes.front().instruction = "Formal.";
        library.settings.rewriteModel = "llama3";
        library.settings.rewriteEndpoint = provider.url("/v1/chat/completions");
    });
    reply("Keep me");
    s.process({.audio = recording(), .owned = true});
    ASSERT_TRUE(queue.runUntil([&] { return s.status() == "Formatting…"; }));
    const auto run = s.processingTask();
    run.cancel();
    release = true;
    ASSERT_TRUE(queue.runUntil([&] { return run.isDone(); }));
    EXPECT_EQ(s.status(), "Cancelled");
    EXPECT_FALSE(s.error().has_value());
    ASSERT_EQ(s.library().history.size(), 1u);
    EXPECT_EQ(s.library().history[0].text, "Keep me");
    EXPECT_EQ(recordingsCount(), 1u);
    EXPECT_TRUE(doubles->desktop->pasted.empty());
}

TEST_F(ProcessingCancellation, WhileQuittingTheRecordingIsSecuredAndLeftForLater) {
    const auto pid = dir / "pid";
    tool = slowTool(pid);
    AppStore& s = begin();
    const auto capture = recording();
    s.process({.audio = capture, .owned = true});
    ASSERT_TRUE(runUntilOutside([&] { return toolProcess(pid).has_value(); })) << "the tool is transcribing";
    // The quit's clean-up cancels the running task, which stops the tool long before it would end.
    AppStoreTestPeer::beginTermination(s);
    const auto run = s.processingTask();
    run.cancel();
    ASSERT_TRUE(queue.runUntil([&] { return run.isDone(); }));
    EXPECT_EQ(::kill(*toolProcess(pid), 0), -1) << "the tool was stopped and reaped";
    ASSERT_EQ(savedLibrary().history.size(), 1u);
    EXPECT_EQ(savedLibrary().history[0].title, "Recording — awaiting transcription");
    EXPECT_EQ(recordingsCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_FALSE(s.error().has_value());
    EXPECT_TRUE(doubles->desktop->pasted.empty());
}

TEST_F(ProcessingCancellation, EndingTheStoreWhileTheToolRunsStopsTheTool) {
    const auto pid = dir / "pid";
    tool = slowTool(pid);
    AppStore& s = begin();
    s.process({.audio = recording(), .owned = true});
    ASSERT_TRUE(runUntilOutside([&] { return toolProcess(pid).has_value(); })) << "the tool is transcribing";
    store.reset();
    ASSERT_TRUE(queue.runUntilIdle(false, testing_support::kHangLimit)) << "the background work ended";
    EXPECT_EQ(::kill(*toolProcess(pid), 0), -1) << "the tool was stopped and reaped";
}

// The keeping of a dictation's capture and the deletion of its entry carried by one save of the library
// (deleted through the store's interface while the save that keeps it waits to be handed over): the capture
// goes with its entry, and the dictation ends without a word. Nothing may say that the recording is preserved
// somewhere, or that it moves at the next start.
TEST_F(ProcessingCancellation, ADictationWhoseEntryIsDeletedByTheSaveThatKeepsItEndsQuietly) {
    AppStore& s = begin();
    const std::filesystem::path capture = recording();
    const std::size_t logged = s.errorEvents().size();
    s.process({.audio = capture, .owned = true});
    ASSERT_TRUE(queue.runUntil([&] { return !s.library().history.empty(); })) << "its entry is being saved";
    s.updateLibrary([](LibraryState& library) { library.history.clear(); });
    ASSERT_TRUE(s.persist(s.latestSavedLibrary().withHistory(s.library().history)));
    settle();
    EXPECT_EQ(s.errorEvents().size(), logged) << s.errorEvents().back().message;
    EXPECT_FALSE(s.error().has_value());
    EXPECT_EQ(s.status(), std::string(ProcessingTask::kCancelledStatus));
    EXPECT_TRUE(toolCalls().empty()) << "nothing is transcribed";
    EXPECT_TRUE(doubles->desktop->pasted.empty());
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_EQ(recordingsCount(), 0u);
    EXPECT_TRUE(savedLibrary().history.empty());
}

// A dictation transcribed and pasted while the data folder was full, so that neither its entry nor anything
// else reached the disk, and then the run ended (killed, or quit while the disk was still full): the next
// start keeps the recording, awaiting its transcription, and says that what was lost is its text. The
// recording had ended: its recorder had finished the file, which a capture the run cut short never is.
TEST_F(ProcessingCancellation, ADictationWhoseTextTheFullDiskRefusedIsSaidToHaveLostItsTextAtTheNextStart) {
    testing_support::SmallDisk disk(4 * 1024 * 1024);
    const std::filesystem::path library = disk / "Library";
    AppStore& s = begin({}, library);
    const std::filesystem::path runs = dir / "Temporary";
    const std::filesystem::path capture = runs / "run-1" / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    std::filesystem::create_directories(capture.parent_path());
    {
        platform::audio::WavWriter writer(capture, 16000, 1, platform::audio::WavSampleFormat::int16);
        writer.write(platform::audio::test_media::sine(16000, 16000 * 3, 440, {0.25}));
        writer.close();
    }
    disk.fill();
    reply("Please email Lumen Corp about the launch.");
    s.process({.audio = capture, .owned = true});
    ASSERT_TRUE(queue.runUntil([&] { return !s.isProcessing(); })); // its save is tried again meanwhile
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(doubles->desktop->pasted,
              (std::vector<std::string>{"Please email Lumen Corp about the launch."}));
    store.reset(); // the run ends with the disk still full
    disk.free();

    AppStore::Options next = options();
    next.root = library;
    next.interruptedRuns = runs;
    doubles = makeDoubles();
    start(next);
    const TranscriptHistory history =
        LibraryState::decode(testing_support::readFile(library / "library.json")).history;
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].raw.empty()) << "awaiting transcription";
    ASSERT_TRUE(history[0].audioPath.has_value());
    EXPECT_TRUE(std::filesystem::exists(*history[0].audioPath));
    EXPECT_EQ(
        std::ranges::count(store->errorEvents(),
                           "Lumaret ended before the text of a finished recording was saved; the recording "
                           "is kept in History, awaiting transcription." +
                               std::string(kRecordingSaved) + *history[0].audioPath,
                           &AppIssue::message),
        1);
    store.reset(); // before the disk goes
}

// A run killed at any instant of a dictation, or of the retry of an entry awaiting its transcription, leaves
// one entry per recording for the next starts, and says once of an entry awaiting its text that its recording
// is kept. With "Keep audio" off no transcribed entry keeps its recording, not even when killed between the
// save of its text and the final save, which drops the recording: the next start drops it. While
// "recording-storage.json" cannot be read, the lists it would hold are held beside it: the start that still
// cannot read it, and the one after its repair, do the same.
TEST_F(ProcessingCancellation, AKillAtAnyStepKeepsNoAudioTheSettingsDropAndSaysWhatItKept) {
    // What a start says of a recording it kept: the run ended before it had finished it, or (its capture kept
    // with a new entry) before the text of the finished recording was saved.
    const std::vector<std::string> kept{
        "Lumaret ended before it had finished a recording; it is kept in History, awaiting transcription." +
            std::string(kRecordingSaved),
        "Lumaret ended before the text of a finished recording was saved; the recording is kept in History, "
        "awaiting transcription." +
            std::string(kRecordingSaved)};
    const std::filesystem::path storage = root() / "recording-storage.json";
    // The capture in its run's folder, where a start finds what a killed run left.
    const std::filesystem::path runFolders = dir / "Temporary";
    AppStore::Options recovering = options();
    recovering.interruptedRuns = runFolders;
    struct Run {
        const char* name;
        bool retry;       // the retry of an entry awaiting its transcription, else a dictation
        bool retainAudio; // "Keep audio"
        bool unreadable;  // "recording-storage.json" cannot be read
    };
    const Run runs[] = {
        {"a dictation, Keep audio off", false, false, false},
        {"a dictation, Keep audio off, the lists unreadable", false, false, true},
        {"a dictation, Keep audio on, the lists unreadable", false, true, true},
        {"a retry, Keep audio off", true, false, false},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        freshStart();
        std::filesystem::remove_all(runFolders);
        Transcript awaiting;
        awaiting.title = "Recording \u2014 awaiting transcription";
        awaiting.date = platform::Date::now();
        awaiting.audioPath = (recordingsFolder() / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav").string();
        if (run.retry) {
            std::filesystem::create_directories(recordingsFolder());
            std::filesystem::copy_file(recording(), *awaiting.audioPath);
        }
        if (run.unreadable) {
            std::filesystem::create_directories(root());
            testing_support::writeFile(storage, "{");
        }
        AppStore& s = begin([&](LibraryState& library) {
            library.settings.retainAudio = run.retainAudio;
            if (run.retry)
                library.history.push_back(awaiting);
        });
        reply("Please email Lumen Corp about the launch.");
        ASSERT_TRUE(queue.runUntilIdle());
        const std::vector<std::filesystem::path> folders{root(), runFolders};
        std::filesystem::create_directories(runFolders / "run-1");
        const testing_support::DiskState before = testing_support::DiskState::of(folders);
        if (run.retry)
            s.reprocess(s.library().history[0], std::nullopt);
        else
            s.process({.audio = recording("Temporary/run-1/2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav"),
                       .owned = true});
        const std::vector<testing_support::DiskState> states =
            testing_support::statesUntilIdle(queue, folders, before);
        ASSERT_EQ(s.library().history.size(), 1u);
        EXPECT_FALSE(s.library().history[0].raw.empty());
        store.reset();
        ASSERT_TRUE(queue.runUntilIdle(false, testing_support::kHangLimit));

        bool textWithAudio = false; // the instant that matters was among them
        for (std::size_t at = 0; at < states.size(); ++at) {
            const testing_support::DiskState& state = states[at];
            const std::filesystem::path library = root() / "library.json";
            const TranscriptHistory killed =
                state.has(library) ? LibraryState::decode(state.bytes(library)).history : TranscriptHistory{};
            textWithAudio = textWithAudio || std::ranges::any_of(killed, [](const Transcript& entry) {
                                return !entry.raw.empty() && entry.audioPath;
                            });
            SCOPED_TRACE("killed at state " + std::to_string(at));
            state.restore(folders);
            std::map<std::string, long> said; // by recording, over the starts
            TranscriptHistory history;
            for (const bool repaired : {false, true}) {
                if (repaired && !run.unreadable)
                    break;
                if (repaired)
                    std::filesystem::remove(storage);
                doubles = makeDoubles();
                start(recovering);
                history = savedLibrary().history;
                ASSERT_LE(history.size(), 1u) << "no entry is made for a recording";
                for (const Transcript& entry : history)
                    for (const std::string& message : kept)
                        if (entry.audioPath)
                            said[*entry.audioPath] += std::ranges::count(
                                store->errorEvents(), message + *entry.audioPath, &AppIssue::message);
                std::set<std::string> named;
                for (const Transcript& entry : history) {
                    if (!entry.raw.empty() && !run.retainAudio) {
                        EXPECT_FALSE(entry.audioPath.has_value()) << "transcribed: its audio is not kept";
                    } else if (entry.audioPath) {
                        named.insert(*entry.audioPath);
                        EXPECT_TRUE(std::filesystem::exists(*entry.audioPath));
                    }
                }
                if (std::filesystem::exists(recordingsFolder())) {
                    for (const auto& file : std::filesystem::directory_iterator(recordingsFolder())) {
                        EXPECT_TRUE(named.contains(file.path().string()))
                            << file.path() << ": only the recordings of entries stay";
                    }
                }
                store.reset();
            }
            // Once the work had begun, an entry awaiting its text is said to be kept, once.
            for (const Transcript& entry : history)
                if (at > 0 && entry.raw.empty() && entry.audioPath) {
                    EXPECT_EQ(said[*entry.audioPath], 1) << *entry.audioPath;
                }
        }
        EXPECT_TRUE(textWithAudio);
    }
}

// A run killed while a dictation is transcribed, its entry saved and its recording in storage: the next
// start says that it kept the recording, awaiting its transcription, as it does for a capture killed before
// its entry was saved; the start after it says nothing more.
TEST_F(ProcessingCancellation, ADictationKilledWhileItIsTranscribedIsSaidToBeKeptAtTheNextStart) {
    const auto pid = dir / "pid";
    tool = slowTool(pid);
    AppStore& s = begin();
    s.process({.audio = recording(), .owned = true});
    ASSERT_TRUE(runUntilOutside([&] { return toolProcess(pid).has_value(); })) << "the tool is transcribing";
    const std::vector<std::filesystem::path> folders{root()};
    const testing_support::DiskState killed = testing_support::DiskState::of(folders);
    ASSERT_EQ(s.library().history.size(), 1u);
    const Transcript entry = s.library().history[0];
    ASSERT_TRUE(entry.audioPath.has_value());
    store.reset();
    ASSERT_TRUE(queue.runUntilIdle(false, testing_support::kHangLimit));

    killed.restore(folders);
    doubles = makeDoubles();
    const std::string kept =
        "Lumaret ended before it had finished a recording; it is kept in History, awaiting transcription." +
        std::string(kRecordingSaved) + *entry.audioPath;
    for (const long times : {1, 0}) {
        AppStore& next = start();
        EXPECT_EQ(std::ranges::count(next.errorEvents(), kept, &AppIssue::message), times);
        ASSERT_EQ(savedLibrary().history.size(), 1u);
        EXPECT_EQ(savedLibrary().history[0], entry);
        EXPECT_TRUE(std::filesystem::exists(*entry.audioPath));
    }
}

// A recording that a change drops while the library's disk refuses its saves (full, with the library's file
// larger than what is left, while "recording-storage.json" still fits; or the library refused for good),
// walked through every way the run can end: killed at any instant of the run or of its quit (a second
// signal, the quit's deadline), or quit to its end. The changes are those that list a recording as leaving:
// a dictation whose audio is not kept once transcribed (plain and encrypted library), its entry deleted,
// History cleared, the retry of an entry awaiting its transcription whose audio is not kept, and the
// retention of an old entry's audio. After each end, the next start keeps every recording the disk held an
// entry or a capture for, in one entry, whole: with its text where the disk holds it (without its audio where
// that is not kept), else awaiting its transcription; and every recording the quit said it kept is there.
TEST_F(ProcessingCancellation, WhatARunSaysItKeptOfARecordingTheLibraryRefusedTheNextStartKeeps) {
    enum class Change { none, deleted, cleared, retried, pruned };
    enum class Refusal { full, roomForTheQuit, forGood };
    struct Case {
        const char* name;
        Change change;
        bool retainAudio;
        Refusal refusal;
        bool encrypted = false;
    };
    // The encrypted one first: its key is stored before any quit has stopped the keyring's prompts, as a
    // quit does for the rest of its run.
    const Case cases[] = {
        {"a dictation, Keep audio off, encrypted", Change::none, false, Refusal::full, true},
        {"a dictation, Keep audio off", Change::none, false, Refusal::full},
        {"a dictation, Keep audio off, room for the quit", Change::none, false, Refusal::roomForTheQuit},
        {"a dictation, Keep audio on", Change::none, true, Refusal::full},
        {"a dictation deleted", Change::deleted, true, Refusal::full},
        {"a dictation deleted, room for the quit", Change::deleted, true, Refusal::roomForTheQuit},
        {"History cleared after a dictation", Change::cleared, true, Refusal::full},
        {"a retry, Keep audio off", Change::retried, false, Refusal::full},
        {"a retry, Keep audio off, refused for good", Change::retried, false, Refusal::forGood},
        {"old audio past its retention", Change::pruned, true, Refusal::full},
    };
    const std::string text = "Please email Lumen Corp about the launch.";
    const std::string preserved =
        "Lumaret: Quitting before a recording was kept in History; it is preserved at ";
    const std::string keptInHistory = "Lumaret: Quitting before a recording was transcribed; it is kept in "
                                      "History, awaiting transcription." +
                                      std::string(kRecordingSaved);
    const std::filesystem::path runFolders = dir / "Temporary";
    const std::filesystem::path capture = runFolders / "run-1" / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    bool saidPreserved = false; // the quit of the fault was among them
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        std::filesystem::remove_all(runFolders);
        testing_support::SmallDisk disk(4 * 1024 * 1024);
        const std::filesystem::path library = disk / "Library";
        const std::filesystem::path stored =
            library / "Recordings" / "2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
        const LibraryVault vault = LibraryVault::withKeychain(library, keychain);
        const auto historyOnDisk = [&vault] {
            const std::optional<std::string> bytes = vault.load();
            return bytes ? LibraryState::decode(*bytes).history : TranscriptHistory{};
        };
        // An entry with a recording in storage: awaiting its transcription (for the retry), or transcribed
        // long ago (for the retention).
        const bool withEarlier = c.change == Change::retried || c.change == Change::pruned;
        Transcript earlier;
        earlier.title = "Earlier recording";
        earlier.audioPath = stored.string();
        if (c.change == Change::pruned) {
            earlier.date = platform::Date::now().adding(-3 * 86'400.0);
            earlier.raw = earlier.text = "An old dictation.";
        }
        if (withEarlier) {
            std::filesystem::create_directories(stored.parent_path());
            std::filesystem::copy_file(speech_, stored);
        }
        AppStore& s = begin(
            [&](LibraryState& state) {
                state.settings.retainAudio = c.retainAudio;
                if (c.change == Change::pruned)
                    state.settings.retentionDays = 1;
                for (int index = 0; index < 300; ++index) { // a library of some 100 KB
                    Transcript typed;
                    typed.title = "Typed " + std::to_string(index);
                    typed.raw = typed.text = std::string(300, 'w');
                    state.history.push_back(typed);
                }
                if (withEarlier)
                    state.history.insert(state.history.begin(), earlier);
            },
            library);
        if (c.encrypted) {
            keychain.save(platform::crypto::base64Encode(
                              platform::crypto::randomBytes(platform::crypto::kAes256KeySize)),
                          LibraryVault::keyAccount(library));
            s.enableTranscriptEncryption();
            ASSERT_TRUE(queue.runUntilIdle());
            ASSERT_TRUE(s.transcriptEncryptionEnabled());
        }
        reply(text);
        std::filesystem::create_directories(capture.parent_path());
        if (!withEarlier)
            std::filesystem::copy_file(speech_, capture); // the dictation's, as its recorder left it
        ASSERT_TRUE(queue.runUntilIdle());
        if (c.refusal == Refusal::forGood)
            breakSaving();
        else
            disk.fill(32 * 1024);

        // The run, and a kill at each instant of it.
        const std::vector<std::filesystem::path> folders{library, runFolders};
        std::vector<testing_support::DiskState> ends;
        const auto keepStates = [&](std::vector<testing_support::DiskState> states) {
            std::ranges::move(states, std::back_inserter(ends));
        };
        keepStates(testing_support::statesUntilIdle(queue, folders, testing_support::DiskState::of(folders)));
        switch (c.change) {
        case Change::none:
        case Change::deleted:
        case Change::cleared:
            s.process({.audio = capture, .owned = true});
            break;
        case Change::retried:
            s.reprocess(s.library().history[0], std::nullopt);
            break;
        case Change::pruned:
            s.pruneRetainedAudio(true, now());
            break;
        }
        keepStates(testing_support::statesUntilIdle(queue, folders, ends.back()));
        ASSERT_FALSE(s.library().history.empty());
        // The entry of the dictation, or the one retried or pruned.
        const platform::Uuid dictation = s.library().history[0].id;
        if (c.change == Change::deleted)
            s.deleteTranscript(s.library().history[0]);
        if (c.change == Change::cleared)
            s.clearHistory();
        keepStates(testing_support::statesUntilIdle(queue, folders, ends.back()));
        ASSERT_FALSE(s.isProcessing());

        // The quit, and a run ended at each instant of it.
        if (c.refusal == Refusal::roomForTheQuit)
            disk.free();
        ::testing::internal::CaptureStderr();
        auto quitting = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
        keepStates(testing_support::statesUntilIdle(queue, folders, ends.back()));
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(quitting.isDone());
        const std::size_t quitEnd = ends.size() - 1;
        saidPreserved = saidPreserved || said.find(preserved + capture.string()) != std::string::npos;
        store.reset();
        ASSERT_TRUE(queue.runUntilIdle(false, testing_support::kHangLimit));
        disk.free();

        for (std::size_t at = 0; at < ends.size(); ++at) {
            SCOPED_TRACE(at == quitEnd ? "quit to its end" : "ended at instant " + std::to_string(at));
            const testing_support::DiskState& end = ends[at];
            end.restore(folders);
            const TranscriptHistory left = historyOnDisk();
            doubles = makeDoubles();
            AppStore::Options next = options();
            next.root = library;
            next.interruptedRuns = runFolders;
            start(next);
            ASSERT_TRUE(queue.runUntilIdle());
            const TranscriptHistory history = historyOnDisk();
            EXPECT_EQ(store->library().history, history);

            // Every entry has its text or its audio; every recording in storage belongs to one entry.
            std::multiset<std::string> recordings; // the audio of each entry that has one
            for (const Transcript& entry : history) {
                EXPECT_TRUE(!entry.raw.empty() || entry.audioPath) << entry.title;
                if (!entry.audioPath)
                    continue;
                ASSERT_TRUE(std::filesystem::exists(*entry.audioPath)) << entry.title;
                recordings.insert(testing_support::readFile(*entry.audioPath));
            }
            if (std::filesystem::exists(stored.parent_path())) {
                for (const auto& file : std::filesystem::directory_iterator(stored.parent_path())) {
                    EXPECT_EQ(std::ranges::count(history, file.path().string(), &Transcript::audioPath), 1)
                        << file.path();
                }
            }

            // Each entry the disk held stays, with its text, and with its audio while it awaits its text;
            // only a deletion listed takes one away (and is finished then).
            const std::filesystem::path listsFile = library / "recording-storage.json";
            const RecordingStorage::State lists =
                end.has(listsFile)
                    ? RecordingStorage::State::fromJson(platform::parseJson(end.bytes(listsFile)), "")
                    : RecordingStorage::State{};
            const auto deletionListed = [&lists](const platform::Uuid& id) {
                return lists.deleting.contains(id) ||
                       std::ranges::any_of(lists.removing, [&id](const auto& listed) {
                           const auto& entries = listed.second.entries;
                           return entries && std::ranges::find(*entries, id) != entries->end();
                       });
            };
            for (const Transcript& held : left) {
                const auto found = std::ranges::find(history, held.id, &Transcript::id);
                if (found == history.end()) {
                    EXPECT_TRUE(deletionListed(held.id)) << held.title << ": only a deletion takes it away";
                    continue;
                }
                EXPECT_EQ(found->raw, held.raw) << held.title;
                if (held.raw.empty() && held.audioPath) {
                    EXPECT_TRUE(found->audioPath.has_value()) << held.title << ": it keeps its audio";
                }
            }
            // The capture, while the disk holds it, is kept once: in its entry, or in one of its own awaiting
            // its transcription; not at all once its entry on disk has its text and its audio is not kept.
            if (end.has(capture)) {
                const bool dropped = !c.retainAudio && std::ranges::any_of(left, [&](const Transcript& held) {
                    return held.id == dictation && !held.raw.empty();
                });
                EXPECT_EQ(recordings.count(end.bytes(capture)), dropped ? 0u : 1u)
                    << (dropped ? "its audio is not kept" : "the capture is kept, once");
            }

            // What the quit said it kept is there.
            if (at == quitEnd) {
                for (std::size_t from = said.find(preserved); from != std::string::npos;
                     from = said.find(preserved, from + 1)) {
                    const std::string path =
                        said.substr(from + preserved.size(), said.find(',', from) - from - preserved.size());
                    ASSERT_TRUE(end.has(path)) << path;
                    EXPECT_EQ(recordings.count(end.bytes(path)), 1u) << "said to be kept: " << path;
                    EXPECT_TRUE(std::ranges::none_of(
                        lists.removing,
                        [&path](const auto& listed) { return listed.second.capture == path; }))
                        << "not listed as leaving: " << path;
                }
                for (std::size_t from = said.find(keptInHistory); from != std::string::npos;
                     from = said.find(keptInHistory, from + 1)) {
                    const std::string path = said.substr(from + keptInHistory.size(),
                                                         said.find('\n', from) - from - keptInHistory.size());
                    EXPECT_TRUE(std::ranges::any_of(
                        history, [&path](const Transcript& entry) { return entry.audioPath == path; }))
                        << "said to be kept: " << path;
                }
            }
            store.reset();
            ASSERT_TRUE(queue.runUntilIdle(false, testing_support::kHangLimit));
        }
        freshStart();
    }
    EXPECT_TRUE(saidPreserved);
}

} // namespace
} // namespace vellorquin
