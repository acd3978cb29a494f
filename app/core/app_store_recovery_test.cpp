#include "app/capture/capture_folder.h"
#include "app/capture/mixed_tracks.h"
#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "app/core/recovery_test_support.h"
#include "app/dictation/dictation_test_support.h"
#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "platform/file_descriptor.h"
#include "testing/build_paths.h"
#include "testing/disk_states.h"
#include "testing/file_size_limit.h"
#include "testing/killed_at_call.h"
#include "testing/platform/audio/test_media.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellorquin {
namespace {

using platform::audio::test_media::le32At;
using testing_support::readFile;
using testing_support::writeFile;

using recovery_test::isWithin;
using recovery_test::kKeptUnfinished;
using recovery_test::kRecovered;
using recovery_test::kTextNotSaved;
using recovery_test::timesIn;

std::vector<float> tone(int channels, std::size_t frames) {
    return platform::audio::test_media::sine(48000, frames, 440,
                                             std::vector<double>(static_cast<std::size_t>(channels), 0.25));
}

// A microphone capture as the recorder leaves it when the program is killed: the header it wrote at the start
// (the sizes of no audio), then the audio it handed to the system, the last frame cut short.
void killedWav(const std::filesystem::path& file, std::size_t frames) {
    const auto write = [](const std::filesystem::path& to, const std::vector<float>& samples) {
        platform::audio::WavWriter writer(to, 44100, 1, platform::audio::WavSampleFormat::float32);
        writer.write(samples);
        writer.close();
        return readFile(to);
    };
    const std::string whole = write(file, tone(1, frames));
    const std::string begun = write(file, {});
    writeFile(file, begun + whole.substr(begun.size()) + "\x01\x02");
}

// A system audio track as its recorder leaves it when the program is killed in its third second.
void killedM4a(const std::filesystem::path& file) {
    {
        platform::audio::AacM4aWriter writer(file, 48000, 2, 128000, platform::audio::M4aLayout::fragmented);
        writer.write(tone(2, 48000 * 5 / 2));
        writer.close();
    }
    const std::string whole = readFile(file);
    writeFile(file, whole.substr(0, whole.size() * 7 / 10));
}

void wholeWav(const std::filesystem::path& file, std::size_t frames) {
    platform::audio::WavWriter writer(file, 44100, 1, platform::audio::WavSampleFormat::float32);
    writer.write(tone(1, frames));
    writer.close();
}

void wholeM4a(const std::filesystem::path& file) {
    platform::audio::AacM4aWriter writer(file, 48000, 2, 128000);
    writer.write(tone(2, 48000));
    writer.close();
}

// A history entry as the test expects it.
struct Kept {
    std::string title;
    bool isMeeting;
    std::string extension;
    double duration;       // seconds; a negative value: more than its magnitude
    bool finished = false; // its recorder had finished it: the run ended after the recording
};

using testing_support::DiskState;

// The history of the library file a state holds; none without one.
TranscriptHistory historyIn(const DiskState& state, const std::filesystem::path& library) {
    return state.has(library) ? LibraryState::decode(state.bytes(library)).history : TranscriptHistory{};
}

// Whether a state lists `file` as entering storage: a run saved its entry, or was about to, and was not done
// with it.
bool listedAsEntering(const DiskState& state, const std::filesystem::path& storage,
                      const std::filesystem::path& file) {
    return state.has(storage) &&
           RecordingStorage::State::fromJson(platform::parseJson(state.bytes(storage)), "")
               .entering.contains(file.string());
}

// Whether a state lists `file` as leaving storage.
bool listedAsLeaving(const DiskState& state, const std::filesystem::path& storage,
                     const std::filesystem::path& file) {
    return state.has(storage) &&
           RecordingStorage::State::fromJson(platform::parseJson(state.bytes(storage)), "")
               .removing.contains(file.string());
}

class AppStoreRecovery : public AppStoreFixture {
protected:
    std::filesystem::path runs() const { return dir / "Temporary"; }
    std::filesystem::path recordings() const { return root() / "Recordings"; }
    std::filesystem::path libraryFile() const { return root() / "library.json"; }
    std::filesystem::path storageFile() const { return root() / "recording-storage.json"; }

    DiskState diskState() const { return DiskState::of({root(), runs()}); }
    void restore(const DiskState& state) const { state.restore({root(), runs()}); }
    std::vector<DiskState> statesUntilIdle(DiskState before) {
        return testing_support::statesUntilIdle(queue, {root(), runs()}, std::move(before));
    }
    // What a start on a state left: every file in the recordings folder belongs to exactly one entry, and
    // every entry's recording is there; the runs' folders are gone.
    void expectEveryRecordingBelongsToAnEntry(const TranscriptHistory& saved) const {
        std::multiset<std::string> referenced;
        for (const Transcript& entry : saved)
            if (entry.audioPath) {
                referenced.insert(*entry.audioPath);
                EXPECT_TRUE(std::filesystem::exists(*entry.audioPath)) << entry.title;
            }
        if (std::filesystem::exists(recordings())) {
            for (const auto& file : std::filesystem::directory_iterator(recordings()))
                EXPECT_EQ(referenced.count(file.path().string()), 1u) << file.path();
        }
        EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});
    }
    std::filesystem::path runFolder(const std::string& name) const {
        std::filesystem::create_directories(runs() / name);
        return runs() / name;
    }
    AppStore& startRecovering() {
        AppStore::Options recovering = options();
        recovering.interruptedRuns = runs();
        return start(std::move(recovering));
    }
    // A library whose dictations a Stop program transcribes in a plain mode, through a stand-in whisper-cli
    // that answers the same text every time; "Keep audio" as given.
    LibraryState stopLibrary(bool retainAudio) const {
        const std::filesystem::path tools = dir / "tools";
        std::filesystem::create_directories(tools);
        const std::filesystem::path whisper = dictation_test::fakeWhisperCli(tools);
        writeFile(tools / "reply.json", dictation_test::whisperReply("Minutes of the roadmap review."));
        writeFile(tools / "model.bin", "ggml");
        LibraryState library;
        library.settings.speechProvider = "local";
        library.settings.localExecutable = whisper.string();
        library.settings.localModel = (tools / "model.bin").string();
        library.settings.language = "en";
        library.settings.retainAudio = retainAudio;
        DictationMode plain;
        plain.name = "Plain";
        library.modes.insert(library.modes.begin(), plain);
        library.selectedModeID = plain.id;
        return library;
    }
    // How many times this start said `message` followed by the path of `file`.
    long said(const std::string& message, const std::filesystem::path& file) const {
        return std::ranges::count(store->errorEvents(), message + file.string(), &AppIssue::message);
    }
    std::set<std::filesystem::path> leftInRuns() const {
        std::set<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(runs()))
            left.insert(std::filesystem::relative(entry.path(), runs()));
        return left;
    }
    // The saved history holds an entry for each of `kept` (in the order the run's files were found), each
    // file whole in the recordings folder, and each recovery reported with the file's place.
    // The history on disk; none when nothing was saved.
    TranscriptHistory savedHistory() {
        EXPECT_TRUE(queue.runUntilIdle());
        const std::optional<std::string> bytes = vault().load();
        return bytes ? LibraryState::decode(*bytes).history : TranscriptHistory{};
    }
    void expectKept(const std::vector<Kept>& kept) {
        const TranscriptHistory saved = savedHistory();
        ASSERT_EQ(saved.size(), kept.size());
        EXPECT_EQ(store->library().history, saved);
        for (const Kept& expected : kept) {
            SCOPED_TRACE(expected.title);
            const auto found = std::ranges::find(saved, expected.title, &Transcript::title);
            ASSERT_NE(found, saved.end());
            const Transcript& entry = *found;
            EXPECT_EQ(entry.isMeeting, expected.isMeeting);
            EXPECT_TRUE(entry.raw.empty() && entry.text.empty()) << "awaiting transcription";
            ASSERT_TRUE(entry.audioPath);
            const std::filesystem::path file = *entry.audioPath;
            EXPECT_EQ(file.parent_path(), root() / "Recordings");
            EXPECT_EQ(file.extension(), expected.extension);
            EXPECT_EQ(testing_support::fileMode(file), 0600u);
            if (expected.duration >= 0)
                EXPECT_DOUBLE_EQ(entry.duration, expected.duration);
            else
                EXPECT_GT(entry.duration, -expected.duration);
            EXPECT_NEAR(platform::audio::probe(file).duration(), entry.duration, 0.05);
            if (expected.extension == ".wav") {
                const std::string bytes = readFile(file);
                EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8) << "the RIFF size";
                EXPECT_EQ(le32At(bytes, bytes.find("data") + 4), bytes.size() - bytes.find("data") - 8)
                    << "the data size";
            }
            const std::string said = (expected.finished ? kTextNotSaved : kRecovered) + file.string();
            EXPECT_TRUE(std::ranges::any_of(store->errorEvents(),
                                            [&said](const AppIssue& issue) { return issue.message == said; }))
                << "reported: " << said;
        }
    }
};

struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& run)> leave; // what the killed run left in its folder
    std::vector<Kept> kept;
};

TEST_F(AppStoreRecovery, AStartKeepsWhatAKilledRunRecordedAndRemovesOnlyItsScratch) {
    const std::vector<Case> cases{
        {"a dictation",
         [](const std::filesystem::path& run) {
             killedWav(run / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 44100);
             writeFile(run / "preview-2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", "the last seconds again");
             std::filesystem::create_directories(run / "Vellorquin-transcribe-1" / "deeper");
             writeFile(run / "Vellorquin-transcribe-1" / "input.wav", "a converted copy");
             writeFile(run / "Vellorquin-transcribe-1" / "chunk-0.wav", "a piece of it");
             writeFile(run / "model-1.download", "half a model");
             std::filesystem::create_symlink(run / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav",
                                             run / "3B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav");
         },
         {{"Recording \u2014 awaiting transcription", false, ".wav", 1.0}}},
        {"a meeting while it recorded",
         [](const std::filesystem::path& run) {
             killedWav(run / "meeting-microphone-6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 22050);
             killedM4a(run / "meeting-system-7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
             writeFile(run / "preview-8B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a", "a preview's mix");
         },
         {{"Meeting system track \u2014 awaiting transcription", true, ".m4a", -0.9},
          {"Meeting recording \u2014 awaiting transcription", true, ".wav", 0.5}}},
        {"a meeting while its tracks were mixed",
         [](const std::filesystem::path& run) {
             killedWav(run / "meeting-microphone-6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 44100);
             killedM4a(run / "meeting-system-7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
             killedM4a(run / "meeting-9B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
         },
         {{"Meeting system track \u2014 awaiting transcription", true, ".m4a", -0.9},
          {"Meeting recording \u2014 awaiting transcription", true, ".wav", 1.0}}},
        {"a meeting mixed, its microphone track removed",
         [](const std::filesystem::path& run) {
             killedM4a(run / "meeting-system-7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
             wholeM4a(run / "meeting-9B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
         },
         {{"Meeting recording \u2014 awaiting transcription", true, ".m4a", -0.9, true}}},
        {"a meeting mixed, not yet transcribed",
         [](const std::filesystem::path& run) {
             wholeM4a(run / "meeting-9B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
         },
         {{"Meeting recording \u2014 awaiting transcription", true, ".m4a", -0.9, true}}},
        {"a dictation killed before its first sound",
         [](const std::filesystem::path& run) {
             killedWav(run / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 0);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs());
        c.leave(runFolder("run-1"));
        startRecovering();
        expectKept(c.kept);
        EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{}) << "the run's folder is gone";
    }
}

TEST_F(AppStoreRecovery, ARunThatGoesOnIsLeftAlone) {
    const std::filesystem::path run = runFolder("run-going-on");
    killedWav(run / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 44100);
    writeFile(run / "preview-1.wav", "a preview");
    const std::string recording = readFile(run / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav");
    const platform::FileDescriptor held(::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    startRecovering();
    EXPECT_TRUE(savedHistory().empty());
    EXPECT_EQ(readFile(run / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav"), recording) << "not even mended";
    EXPECT_TRUE(std::filesystem::exists(run / "preview-1.wav"));
}

// Versions without a folder per run left their work loose in the shared folder: taken up once it has been
// left alone for an hour, by the same rules; what such a version may still write, and the single-instance
// socket, stay.
TEST_F(AppStoreRecovery, WhatOlderVersionsLeftLooseGoesByTheSameRules) {
    std::filesystem::create_directories(runs() / "Vellorquin-transcribe-1");
    const auto longAgo = [](const std::filesystem::path& entry) {
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 2 * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
    };
    killedWav(runs() / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 44100);
    longAgo(runs() / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav");
    wholeM4a(runs() / "7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
    longAgo(runs() / "7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
    writeFile(runs() / "Vellorquin-transcribe-1" / "chunk-3.wav", "a piece");
    longAgo(runs() / "Vellorquin-transcribe-1" / "chunk-3.wav");
    longAgo(runs() / "Vellorquin-transcribe-1");
    writeFile(runs() / "preview-1.wav", "a preview");
    longAgo(runs() / "preview-1.wav");
    killedWav(runs() / "8B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 44100); // written to just now
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (runs() / "lumaret.socket").string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    const platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    startRecovering();
    expectKept({{"Meeting recording \u2014 awaiting transcription", true, ".m4a", -0.9, true},
                {"Recording \u2014 awaiting transcription", false, ".wav", 1.0}});
    EXPECT_EQ(leftInRuns(), (std::set<std::filesystem::path>{"8B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav",
                                                             "lumaret.socket"}));
}

// Nothing is lost when a capture cannot be kept in the history: it stays in its run's folder, with the run's
// scratch, for the next start.
TEST_F(AppStoreRecovery, ACaptureThatCannotBeKeptStaysForTheNextStart) {
    const auto leave = [this] {
        std::filesystem::remove_all(runs());
        const std::filesystem::path run = runFolder("run-1");
        killedWav(run / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 44100);
        writeFile(run / "preview-1.wav", "a preview");
    };
    const std::set<std::filesystem::path> untouched{"run-1", "run-1/6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav",
                                                    "run-1/preview-1.wav"};
    // With the mark of a start that began to make the capture whole, so that later starts still say that the
    // run ended during the recording.
    std::set<std::filesystem::path> left = untouched;
    left.insert("run-1/.6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav.mending");
    const Kept kept{"Recording \u2014 awaiting transcription", false, ".wav", 1.0};

    // The recordings folder cannot be made.
    leave();
    std::filesystem::create_directories(root());
    writeFile(root() / "Recordings", "a file in its place");
    startRecovering();
    EXPECT_TRUE(savedHistory().empty());
    EXPECT_EQ(leftInRuns(), left);
    std::filesystem::remove(root() / "Recordings");
    startRecovering();
    expectKept({kept});
    EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});

    // The library cannot be opened (its key is out of reach): nothing may be saved.
    leave();
    startEncrypted({});
    secrets->failLookups(platform::secret_status::kNotAvailable);
    startRecovering();
    ASSERT_FALSE(store->libraryWritable());
    EXPECT_EQ(leftInRuns(), untouched);
    EXPECT_FALSE(std::filesystem::exists(root() / "Recordings") &&
                 !std::filesystem::is_empty(root() / "Recordings"));

    // The history's save fails once the capture has moved: it goes back.
    secrets->failLookups(platform::secret_status::kSuccess);
    std::filesystem::remove_all(root());
    storeLibrary({});
    store.reset();
    doubles = makeDoubles();
    AppStore::Options recovering = options();
    recovering.interruptedRuns = runs();
    doubles->secrets = secrets;
    store = std::make_unique<AppStore>(queue, services(), std::move(recovering));
    std::filesystem::remove(root() / "library.json");
    std::filesystem::create_directories(root() / "library.json" / "in the way");
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_TRUE(store->library().history.empty());
    EXPECT_EQ(leftInRuns(), left);
    EXPECT_TRUE(std::filesystem::is_empty(root() / "Recordings"));
    EXPECT_TRUE(std::ranges::any_of(store->errorEvents(), [](const AppIssue& issue) {
        return issue.message.starts_with("Could not save your changes: ");
    }));
    std::filesystem::remove_all(root() / "library.json");
    startRecovering();
    expectKept({kept});
    EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});

    // The history's save passes the largest file this process may write, as on a full disk: the capture was
    // never moved, and the next start keeps it.
    leave();
    std::filesystem::remove_all(root());
    storeLibrary({});
    {
        const testing_support::FileSizeLimit limit(std::filesystem::file_size(root() / "library.json"));
        startRecovering();
        EXPECT_TRUE(store->library().history.empty());
        EXPECT_EQ(leftInRuns(), left);
        EXPECT_TRUE(std::filesystem::is_empty(root() / "Recordings"));
        store.reset();
    }
    startRecovering();
    expectKept({kept});
    EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});
}

// The move of a capture whose entry is saved fails (a chosen meeting folder gone meanwhile): the capture
// stays in its run's folder and the entry waits for it, said so; the next start, the folder back, moves it.
TEST_F(AppStoreRecovery, ACaptureThatCannotBeMovedWaitsForTheNextStartWithItsEntry) {
    const std::filesystem::path capture = runFolder("run-1") / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    wholeWav(capture, 4410);
    const std::string audio = readFile(capture);
    std::filesystem::create_directories(dir / "Meetings");
    storeLibrary({});
    AppStore& s = start();
    s.recordingStorage().selectMeetingDirectory(dir / "Meetings");
    Transcript entry;
    entry.title = "Roadmap review — awaiting transcription";
    entry.isMeeting = true;
    const auto keeping = s.keepCapture(capture, entry);
    std::filesystem::rename(dir / "Meetings", dir / "Unplugged");
    ASSERT_TRUE(queue.runUntilIdle());
    const KeptRecording kept = keeping.result();
    const std::filesystem::path place = dir / "Meetings" / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    ASSERT_EQ(kept.outcome, KeptRecording::Outcome::notMoved);
    EXPECT_EQ(kept.audio, place);
    EXPECT_EQ(s.recordingFile(place), capture) << "read where it is meanwhile";
    EXPECT_EQ(kept.message, "The recording could not be moved to " + place.string() +
                                ": No such file or directory. It is preserved at " + capture.string() +
                                " and moves to its history entry as soon as it can.");
    ASSERT_EQ(savedHistory().size(), 1u);
    EXPECT_EQ(savedHistory()[0].audioPath, place.string());
    EXPECT_EQ(readFile(capture), audio);

    std::filesystem::rename(dir / "Unplugged", dir / "Meetings");
    startRecovering();
    ASSERT_EQ(savedHistory().size(), 1u);
    EXPECT_EQ(savedHistory()[0].id, entry.id);
    EXPECT_EQ(readFile(place), audio);
    EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});
}

// The program ends while a keeping waits for its entry's save: the store goes, which cancels the keeping, and
// then the queue, with the keeping's cancellation and the save's end still in it. Nothing can go on with the
// keeping then, and it is freed, never left holding itself and what waits for it (a recording's processing);
// the capture stays where it is, for the next start.
TEST_F(AppStoreRecovery, AKeepingCutShortByTheProgramsEndIsFreed) {
    const std::filesystem::path capture = runFolder("run-1") / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    wholeWav(capture, 4410);
    storeLibrary({});
    Transcript entry;
    entry.title = "Roadmap review \u2014 awaiting transcription";
    entry.isMeeting = true;
    platform::TaskHandle<KeptRecording> keeping;
    {
        // Ended in the program's order: the store, its services, the queue.
        platform::ManualMainQueue ending;
        doubles::AppStoreDoubles services(ending, dir / "Models");
        AppStore s(ending, services.services(), options());
        ASSERT_TRUE(ending.runUntilIdle());
        keeping = s.keepCapture(capture, entry);
        // The save is handed to the writer and the keeping begins to wait for it; the save's end comes after.
        bool waiting = false;
        ending.post([&waiting] { waiting = true; });
        ASSERT_TRUE(ending.runUntil([&waiting] { return waiting; }));
        ASSERT_FALSE(keeping.isDone());
    }
    ASSERT_TRUE(keeping.isDone());
    EXPECT_THROW(keeping.result(), platform::CancellationError);
    EXPECT_TRUE(std::filesystem::exists(capture));
}

// How a state looks, for the trace of a case.
std::string described(const DiskState& state, const std::filesystem::path& library,
                      const std::filesystem::path& capture, const std::filesystem::path& place,
                      const platform::Uuid& entry) {
    const TranscriptHistory history = historyIn(state, library);
    const bool saved =
        std::ranges::any_of(history, [&entry](const Transcript& kept) { return kept.id == entry; });
    return std::string("entry ") + (saved ? "saved" : "not saved") + ", capture " +
           (state.has(capture) ? "in its run's folder" : "gone") + ", recording " +
           (!place.empty() && state.has(place) ? "in its place" : "not in storage");
}

// Keeping a capture at Stop (after a dictation or a meeting, at quit, a lone system track, fast dictation):
// killed at any instant, the next start finds the capture kept exactly once, whole, and nothing in storage
// that no entry refers to. Killed before its entry is saved, the capture is recovered as interrupted; after
// that, the entry that was saved gets it.
TEST_F(AppStoreRecovery, AKillAtAnyStepOfKeepingACaptureKeepsItOnce) {
    const std::filesystem::path capture = runFolder("run-1") / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    const std::filesystem::path place = recordings() / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    wholeWav(capture, 22050);
    const std::string audio = readFile(capture);
    storeLibrary({});
    AppStore& s = start();
    Transcript entry;
    entry.title = "Roadmap review \u2014 awaiting transcription";
    entry.isMeeting = true;
    entry.duration = 0.5;
    const platform::Uuid id = entry.id;
    const DiskState before = diskState();
    const auto keeping = s.keepCapture(capture, entry);
    const std::vector<DiskState> states = statesUntilIdle(before);
    ASSERT_EQ(keeping.result().outcome, KeptRecording::Outcome::kept);
    EXPECT_EQ(keeping.result().audio, place) << "named after the capture's own id";
    store.reset();

    std::set<std::string> seen;
    for (const DiskState& state : states) {
        const std::string how = described(state, libraryFile(), capture, place, id);
        SCOPED_TRACE(how);
        seen.insert(how);
        const bool saved = std::ranges::any_of(historyIn(state, libraryFile()),
                                               [&id](const Transcript& kept) { return kept.id == id; });
        EXPECT_TRUE(saved || state.has(capture)) << "never moved before its entry is saved";
        const bool unfinished = listedAsEntering(state, storageFile(), place);
        restore(state);
        startRecovering();
        const TranscriptHistory history = savedHistory();
        ASSERT_EQ(history.size(), 1u) << "kept exactly once";
        EXPECT_EQ(history[0].id == id, saved) << "the saved entry gets its capture; else it is recovered";
        EXPECT_EQ(history[0].title, saved ? entry.title : "Recording \u2014 awaiting transcription");
        ASSERT_TRUE(history[0].audioPath);
        EXPECT_EQ(readFile(*history[0].audioPath), audio);
        EXPECT_EQ(testing_support::fileMode(*history[0].audioPath), 0600u);
        expectEveryRecordingBelongsToAnEntry(history);
        // Killed at the move (or after it, before the run was done with the capture), the start says so, as
        // it does for a kill before the entry was saved, when what was lost is the text of a whole recording.
        EXPECT_EQ(said(kTextNotSaved, place), saved ? 0 : 1);
        EXPECT_EQ(said(kKeptUnfinished, place), saved && unfinished ? 1 : 0);
    }
    // The instants that matter were among them.
    EXPECT_EQ(seen, (std::set<std::string>{
                        "entry not saved, capture in its run's folder, recording not in storage",
                        "entry saved, capture in its run's folder, recording not in storage",
                        "entry saved, capture gone, recording in its place",
                    }));
}

// A start's recovery killed at any instant: the next start keeps what the killed run recorded exactly once,
// as far as it was recorded, nothing in storage that no entry refers to, and says what the recovery found of
// each capture (cut short, or finished by its recorder) unless the killed start had said it. A meeting's
// tracks and its mix hold the same audio: whichever the recovery keeps, the next start keeps the same, never
// a track beside the mix.
TEST_F(AppStoreRecovery, AKillAtAnyStepOfARecoveryKeepsWhatWasRecordedOnce) {
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::string systemID = "7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::string mixID = "9B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    struct Left {
        const char* name;
        std::function<void(const std::filesystem::path& run)> leave;
        std::vector<Kept> kept; // by title
    };
    const Left cases[] = {
        {"a dictation cut short",
         [&](const std::filesystem::path& run) { killedWav(run / (id + ".wav"), 22050); },
         {{"Recording \u2014 awaiting transcription", false, ".wav", 0.5}}},
        {"a finished dictation",
         [&](const std::filesystem::path& run) { wholeWav(run / (id + ".wav"), 22050); },
         {{"Recording \u2014 awaiting transcription", false, ".wav", 0.5, true}}},
        {"a meeting killed as it removed its microphone track after the mix",
         [&](const std::filesystem::path& run) {
             wholeWav(run / ("meeting-microphone-" + id + ".wav"), 22050);
             wholeM4a(run / ("meeting-system-" + systemID + ".m4a"));
             wholeM4a(run / ("meeting-" + mixID + ".m4a"));
         },
         {{"Meeting recording \u2014 awaiting transcription", true, ".wav", 0.5, true},
          {"Meeting system track \u2014 awaiting transcription", true, ".m4a", -0.9, true}}},
        {"a meeting killed as it removed its system track after the mix",
         [&](const std::filesystem::path& run) {
             wholeM4a(run / ("meeting-system-" + systemID + ".m4a"));
             wholeM4a(run / ("meeting-" + mixID + ".m4a"));
         },
         {{"Meeting recording \u2014 awaiting transcription", true, ".m4a", -0.9, true}}},
    };
    for (const Left& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs());
        c.leave(runFolder("run-1"));
        writeFile(runs() / "run-1" / "preview-1.wav", "a preview");
        storeLibrary({});
        const DiskState before = diskState();
        AppStore::Options recovering = options();
        recovering.interruptedRuns = runs();
        start(std::move(recovering), false);
        const std::vector<DiskState> states = statesUntilIdle(before);
        std::map<std::string, std::string> audio; // by title, as the whole recovery kept it
        for (const Transcript& entry : store->library().history)
            audio[entry.title] = readFile(*entry.audioPath);
        ASSERT_EQ(audio.size(), c.kept.size());
        store.reset();

        bool betweenKeepings = false; // the instant that matters for a meeting's tracks
        for (const DiskState& state : states) {
            const TranscriptHistory killed = historyIn(state, libraryFile());
            SCOPED_TRACE(std::to_string(killed.size()) + " entries saved, " +
                         (state.has(runs() / "run-1") ? "its run's folder there" : "its run's folder gone"));
            betweenKeepings = betweenKeepings || (!killed.empty() && killed.size() < c.kept.size());
            restore(state);
            startRecovering();
            const TranscriptHistory history = savedHistory();
            ASSERT_EQ(history.size(), c.kept.size()) << "kept exactly once";
            expectEveryRecordingBelongsToAnEntry(history);
            for (const Kept& expected : c.kept) {
                SCOPED_TRACE(expected.title);
                const auto found = std::ranges::find(history, expected.title, &Transcript::title);
                ASSERT_NE(found, history.end());
                const std::filesystem::path file = *found->audioPath;
                EXPECT_EQ(file.extension(), expected.extension);
                EXPECT_EQ(readFile(file), audio[expected.title]);
                if (expected.duration >= 0) {
                    EXPECT_NEAR(found->duration, expected.duration, 1e-3);
                }
                // Until the killed start has said that it kept the capture, the next start says it, and what
                // the recovery found of it.
                const bool saved = std::ranges::any_of(
                    killed, [&file](const Transcript& entry) { return entry.audioPath == file.string(); });
                const bool unsaid = !saved || listedAsEntering(state, storageFile(), file);
                EXPECT_EQ(said(expected.finished ? kTextNotSaved : kRecovered, file), unsaid ? 1 : 0);
                EXPECT_EQ(said(kKeptUnfinished, file), 0);
            }
        }
        EXPECT_EQ(betweenKeepings, c.kept.size() > 1);
    }
}

// A start that recovers a capture its recorder had finished quits (a termination signal) at any instant: what
// it has not said that it kept, the next start says, as the recovery found it (the text of a finished
// recording was lost), once; and the quit says on standard error what it leaves kept in History.
TEST_F(AppStoreRecovery, AQuitDuringARecoveryLeavesTheNextStartToSayWhatItFound) {
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::filesystem::path place = recordings() / (id + ".wav");
    wholeWav(runFolder("run-1") / (id + ".wav"), 22050);
    const std::string audio = readFile(runs() / "run-1" / (id + ".wav"));
    storeLibrary({});
    const DiskState before = diskState();
    bool quitWithItsEntrySaved = false; // the instant that matters was among them
    for (int turns = 0;; ++turns) {
        SCOPED_TRACE("a quit after " + std::to_string(turns) + " turns");
        store.reset();
        restore(before);
        AppStore::Options recovering = options();
        recovering.interruptedRuns = runs();
        AppStore& s = start(std::move(recovering), false);
        bool idle = false;
        for (int turn = 0; turn < turns && !idle; ++turn)
            idle = !queue.runOne();
        ::testing::internal::CaptureStderr();
        auto cleanup = platform::spawn(queue, [&s] { return s.prepareForTermination(); });
        ASSERT_TRUE(queue.runUntil([&] { return cleanup.isDone(); }));
        const std::string quitSaid = ::testing::internal::GetCapturedStderr();
        const long saidBefore = said(kTextNotSaved, place);
        const bool entrySaved = !historyIn(diskState(), libraryFile()).empty();
        quitWithItsEntrySaved = quitWithItsEntrySaved || (entrySaved && saidBefore == 0);
        if (entrySaved && saidBefore == 0) {
            EXPECT_NE(
                quitSaid.find("Lumaret: Quitting before a recording was transcribed; it is kept in History, "
                              "awaiting transcription.\nRecording saved in History for playback and retry: " +
                              place.string() + "\n"),
                std::string::npos)
                << quitSaid;
        }

        // The run ends: what it still ran in the background ends with it, its hold on the run's folder too.
        store.reset();
        ASSERT_TRUE(queue.runUntilIdle(false, testing_support::kHangLimit));
        startRecovering();
        const TranscriptHistory history = savedHistory();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].audioPath, place.string());
        EXPECT_EQ(readFile(place), audio);
        EXPECT_EQ(saidBefore + said(kTextNotSaved, place), 1);
        EXPECT_EQ(said(kKeptUnfinished, place), 0);
        EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});
        if (idle)
            break;
    }
    EXPECT_TRUE(quitWithItsEntrySaved);
}

// A start in a process of its own, killed with SIGKILL at the first `call` that names `path`, in any of its
// threads, before the call runs; not killed when it never makes such a call. What it said on standard error
// comes with it.
struct KilledStart {
    bool killed = false;
    std::string said;
};
KilledStart startKilledAt(const testing_support::TempDir& dir, const std::filesystem::path& root,
                          const std::filesystem::path& runs, testing_support::PathCall call,
                          const std::filesystem::path& path, int occurrence = 1) {
    const testing_support::KilledRun run =
        testing_support::runKilledAtCall(testing_support::build_paths::kAppStoreStart,
                                         {root.string(), runs.string(), (dir / "Models").string()},
                                         dir / "killed-start.log", call, path, occurrence);
    const std::string said = readFile(dir / "killed-start.log");
    EXPECT_TRUE(run.killed || (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)) << said;
    return {run.killed, said};
}

// A start killed at a file operation off the main queue's turns, or inside one: what the killed start and the
// next one say of each recording, together, is said once, and is what happened. A start that mends a capture
// leaves a mark beside it first, so that a later start knows that the capture was cut short: killed as it
// would remove such a mark, a start leaves none beside a capture its recorder had finished (whose text was
// lost), "Keep audio" on or off, a dictation or a meeting's microphone track. A start that keeps a capture
// whose entry a killed run saved takes it off the lists before it says so: killed at that write of
// "recording-storage.json", it has said nothing, and the next start says it; killed as it flushes the library
// folder after that write, which can take tens of milliseconds, it has said it. Killed at each file step of
// its keeping (each write of the lists, ended as it removes "recording-storage-transit.json" after it or cut
// short at its rename; each save of the library; each move into storage), a start that keeps finished
// captures leaves the next start to say what it has not said of each, a meeting's two tracks each once.
TEST_F(AppStoreRecovery, AStartKilledAtAFileStepSaysWhatItKeptOnce) {
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::string systemID = "7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    using testing_support::PathCall;
    struct Track {
        std::string capture;         // its name in the killed run's folder
        std::filesystem::path place; // where it is kept
    };
    const std::vector<Track> dictation{{id + ".wav", recordings() / (id + ".wav")}};
    const std::vector<Track> microphone{{"meeting-microphone-" + id + ".wav", recordings() / (id + ".wav")}};
    const std::vector<Track> meeting{
        {"meeting-microphone-" + id + ".wav", recordings() / (id + ".wav")},
        {"meeting-system-" + systemID + ".m4a", recordings() / (systemID + ".m4a")},
    };
    struct Step {
        const char* name;
        std::vector<Track> tracks;
        bool retainAudio;
        bool entrySaved; // the killed run saved the entry of the first track, and was killed as it moved it
        PathCall call;
        std::function<std::filesystem::path(const std::filesystem::path& capture)> at;
        const char* message;
        bool killed;   // the start reaches that instant
        bool everyOne; // killed at each such call in turn, not only at the first
    };
    const auto mark = [](const std::filesystem::path& capture) {
        return capture.parent_path() / ("." + capture.filename().string() + ".mending");
    };
    // The lists are written, and a capture moved into the default folder, by name in the open library
    // folder, or in the default folder opened within it, as the library is.
    const auto lists = [this](const std::filesystem::path&) { return storageFile().filename(); };
    const auto heldLists = [](const std::filesystem::path&) {
        return std::filesystem::path("recording-storage-transit.json");
    };
    // Opened to be read, and to flush it after each write into it.
    const auto libraryFolder = [this](const std::filesystem::path&) { return root(); };
    // The vault writes the library by its name in the open library folder.
    const auto library = [](const std::filesystem::path&) { return std::filesystem::path("library.json"); };
    const auto place = [&id](const std::filesystem::path& capture) {
        const std::string name = capture.filename().string();
        return std::filesystem::path(name.substr(name.size() - (id.size() + 4)));
    };
    const Step steps[] = {
        {"a finished dictation, Keep audio on", dictation, true, false, PathCall::unlink, mark, kTextNotSaved,
         false, false},
        {"a finished dictation, Keep audio off", dictation, false, false, PathCall::unlink, mark,
         kTextNotSaved, false, false},
        {"a finished meeting microphone track", microphone, true, false, PathCall::unlink, mark,
         kTextNotSaved, false, false},
        {"a dictation whose entry was saved, at the first write of the lists", dictation, true, true,
         PathCall::renameTo, lists, kKeptUnfinished, true, false},
        {"a dictation whose entry was saved, at each open of the library folder", dictation, true, true,
         PathCall::open, libraryFolder, kKeptUnfinished, true, true},
        {"a finished dictation, Keep audio on, after each write of the lists", dictation, true, false,
         PathCall::unlink, heldLists, kTextNotSaved, true, true},
        {"a finished dictation, Keep audio off, after each write of the lists", dictation, false, false,
         PathCall::unlink, heldLists, kTextNotSaved, true, true},
        {"a finished meeting, after each write of the lists", meeting, true, false, PathCall::unlink,
         heldLists, kTextNotSaved, true, true},
        {"a finished dictation, at each write of the lists", dictation, true, false, PathCall::renameTo,
         lists, kTextNotSaved, true, true},
        {"a finished meeting, at each write of the lists", meeting, true, false, PathCall::renameTo, lists,
         kTextNotSaved, true, true},
        {"a finished meeting, at each save of the library", meeting, true, false, PathCall::renameTo, library,
         kTextNotSaved, true, true},
        {"a finished dictation, Keep audio off, at its move into storage", dictation, false, false,
         PathCall::renameTo, place, kTextNotSaved, true, true},
        {"a finished meeting, at each move into storage", meeting, true, false, PathCall::renameTo, place,
         kTextNotSaved, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (int occurrence = 1;; ++occurrence) {
            SCOPED_TRACE("killed at call " + std::to_string(occurrence));
            store.reset();
            std::filesystem::remove_all(root());
            std::filesystem::remove_all(runs());
            std::map<std::filesystem::path, std::string> audio; // by place
            std::vector<std::filesystem::path> captures;
            for (const Track& track : step.tracks) {
                const std::filesystem::path capture = runFolder("run-1") / track.capture;
                if (capture.extension() == ".wav")
                    wholeWav(capture, 22050);
                else
                    wholeM4a(capture);
                audio[track.place] = readFile(capture);
                captures.push_back(capture);
            }
            LibraryState saved;
            saved.settings.retainAudio = step.retainAudio;
            if (step.entrySaved) {
                Transcript entry;
                entry.title = "Recording \u2014 awaiting transcription";
                entry.audioPath = step.tracks[0].place.string();
                saved.history = {entry};
            }
            storeLibrary(saved);
            if (step.entrySaved)
                writeFile(storageFile(), R"({"managedFiles":[],"entering":[{"file":")" +
                                             step.tracks[0].place.string() + R"(","capture":")" +
                                             captures[0].string() + R"("}]})");

            // The call's path for the last capture whose path it names: the first track's, else the one.
            const std::filesystem::path at = step.at(captures.back()) == step.at(captures.front())
                                                 ? step.at(captures.front())
                                                 : step.at(captures[(occurrence - 1) % captures.size()]);
            const int nth = step.at(captures.back()) == step.at(captures.front())
                                ? occurrence
                                : 1 + (occurrence - 1) / static_cast<int>(captures.size());
            const KilledStart killed = startKilledAt(dir, root(), runs(), step.call, at, nth);
            if (!step.everyOne || occurrence == 1) {
                EXPECT_EQ(killed.killed, step.killed) << killed.said;
            }
            startRecovering();
            const TranscriptHistory history = savedHistory();
            ASSERT_EQ(history.size(), step.tracks.size()) << killed.said;
            expectEveryRecordingBelongsToAnEntry(history);
            for (const Track& track : step.tracks) {
                SCOPED_TRACE(track.capture);
                ASSERT_TRUE(std::ranges::any_of(history, [&track](const Transcript& entry) {
                    return entry.audioPath == track.place.string();
                }));
                EXPECT_EQ(readFile(track.place), audio[track.place]) << "whole, as its recorder left it";
                const std::string message = step.message + track.place.string();
                EXPECT_EQ(timesIn(killed.said, "Lumaret: " + message) + said(step.message, track.place), 1)
                    << killed.said;
                for (const char* other : {kRecovered, kTextNotSaved, kKeptUnfinished})
                    if (other != step.message) {
                        EXPECT_EQ(timesIn(killed.said, other) + said(other, track.place), 0) << other;
                    }
            }
            EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});
            startRecovering();
            EXPECT_EQ(savedHistory(), history);
            for (const Track& track : step.tracks)
                EXPECT_EQ(said(step.message, track.place), 0) << "said once";
            if (!step.everyOne || !killed.killed)
                break;
        }
    }
}

// A program in a process of its own, killed with SIGKILL at its `step`th file step (an unlink, a rename or a
// link to a path, or a write into a file that is there already) in one of `folders`, in any of its threads,
// before the step runs; not killed when it makes fewer. What it said on standard error comes with it, and the
// step it was killed at.
struct KilledProgram {
    bool killed = false;
    testing_support::FileStep at;
    std::string said;
};
KilledProgram runKilledAtStepIn(const testing_support::TempDir& dir, const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::filesystem::path>& folders, int step) {
    using testing_support::PathCall;
    const testing_support::KilledRun run = testing_support::runKilledAtStep(
        program, arguments, dir / "killed.log",
        {PathCall::unlink, PathCall::renameTo, PathCall::linkTo, PathCall::writeInPlace},
        [&folders](const testing_support::FileStep& at) {
            return std::ranges::any_of(
                folders, [&at](const std::filesystem::path& in) { return isWithin(at.path, in); });
        },
        step);
    const std::string said = readFile(dir / "killed.log");
    EXPECT_TRUE(run.killed || (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)) << said;
    return {run.killed, run.at, said};
}

// A Stop that the test below kills: a dictation, or a meeting whose two tracks could not be mixed (its
// microphone track is transcribed, its system track kept apart for later).
struct StopCase {
    const char* name;
    bool meeting;
    bool retainAudio; // "Keep audio"
};
void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

// One CTest test for each Stop (they are the longest of the recovery's tests, and run side by side).
class AStopKilledAtAnyStep : public AppStoreRecovery, public ::testing::WithParamInterface<StopCase> {};

// A recording killed at each file step of its Stop in turn (every unlink, rename, link, and open for writing
// of a file that is not made afresh, in the library folder or the runs' folder: its capture's writing; its
// keeping: each write of the lists and the removal of the held lists after it, the save of its entry, its
// move into storage; its transcription's saves, and the removal of audio that is not kept), and the start
// that recovers what each of those kills left killed at each of its own file steps in turn, then a start left
// to its end: every recording is kept once, whole, in its own entry (without its audio only where "Keep
// audio" is off and its entry was transcribed), nothing is left in storage or the runs' folder that no entry
// refers to, nothing comes back, and each recovery is said once, by the killed start or the next: that the
// text of a finished recording was lost where its entry never reached the disk, and that the run ended before
// it had finished a recording whose entry awaits its transcription where the run had not moved it in or not
// taken it off its list. The same from the state a kill at its move leaves with the capture already whole in
// its place besides (a move across file systems killed before it removed its source), listed, or not (its
// entry saved by a run whose list could not be written), and with its entry transcribed (by a run whose move
// had failed). Should a Stop leave its capture under its name in no run's folder at its move, it fails saying
// what the disk held.
TEST_P(AStopKilledAtAnyStep, IsKeptAndSaidOnceWhereverItsRecoveryIsKilled) {
    const StopCase& stop = GetParam();
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::string systemID = "7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    // The Stop's transcription works in a cache folder of the test's own.
    const testing_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    const std::filesystem::path sources = dir / "sources";
    std::filesystem::create_directories(sources);
    struct Track {
        std::filesystem::path source; // what its recorder captured, under the capture's name
        std::filesystem::path place;  // where it is kept
    };
    std::vector<Track> tracks; // the first is transcribed
    if (stop.meeting) {
        tracks = {{sources / ("meeting-microphone-" + id + ".wav"), recordings() / (id + ".wav")},
                  {sources / ("meeting-system-" + systemID + ".m4a"), recordings() / (systemID + ".m4a")}};
    } else {
        tracks = {{sources / (id + ".wav"), recordings() / (id + ".wav")}};
    }
    for (const Track& track : tracks) {
        if (track.source.extension() == ".wav")
            wholeWav(track.source, 22050);
        else
            wholeM4a(track.source);
    }
    const LibraryState library = stopLibrary(stop.retainAudio);
    std::vector<std::string> stopArguments{root().string(), runs().string(), (dir / "Models").string()};
    for (const Track& track : tracks)
        stopArguments.push_back(track.source.string());
    const std::vector<std::filesystem::path> folders{root(), runs()};
    const auto named = [this](const testing_support::FileStep& step) {
        using testing_support::PathCall;
        const char* what = step.call == PathCall::unlink     ? "the removal of "
                           : step.call == PathCall::renameTo ? "the rename to "
                           : step.call == PathCall::linkTo   ? "the link to "
                                                             : "the write into ";
        return what + step.path.lexically_relative(dir.path()).string();
    };
    // Where a state holds the capture of a track: in a run's folder.
    const auto captureIn = [this](const DiskState& state, const Track& track) {
        std::optional<std::filesystem::path> found;
        for (const auto& [path, entry] : state.entries)
            if (entry.bytes && path.filename() == track.source.filename() && isWithin(path, runs()))
                found = path;
        return found;
    };

    // What a kill at each step of the Stop leaves, and its end.
    std::vector<std::pair<std::string, DiskState>> left;
    for (int step = 1;; ++step) {
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs());
        std::filesystem::create_directories(runs());
        storeLibrary(library);
        const KilledProgram killed =
            runKilledAtStepIn(dir, testing_support::build_paths::kAppStoreStop, stopArguments, folders, step);
        left.emplace_back(killed.killed ? "step " + std::to_string(step) + ", " + named(killed.at)
                                        : "its end",
                          diskState());
        if (!killed.killed)
            break;
    }
    ASSERT_EQ(historyIn(left.back().second, libraryFile()).size(), tracks.size()) << "the Stop ran";
    // From the state a kill at its move leaves (its entry saved, its capture where it was): its capture whole
    // in its place besides (a move across file systems killed before it removed its source), listed, or not;
    // and each of these with its entry transcribed (a run whose move had failed transcribed it where it was).
    const Track& first = tracks.front();
    const std::string move = named({testing_support::PathCall::renameTo, {}, first.place});
    auto atItsMove =
        std::ranges::find_if(left, [&move](const auto& killed) { return killed.first.ends_with(move); });
    if (atItsMove == left.end()) {
        // The lists are written on a thread of their own, so the steps of one run may come in another order
        // than those of the run before it, and the walk may pass the move by: killed at the move itself.
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs());
        std::filesystem::create_directories(runs());
        storeLibrary(library);
        const testing_support::KilledRun run = testing_support::runKilledAtStep(
            testing_support::build_paths::kAppStoreStop, stopArguments, dir / "killed.log",
            {testing_support::PathCall::renameTo},
            [&first](const testing_support::FileStep& at) { return at.path == first.place; }, 1);
        ASSERT_TRUE(run.killed) << "a kill at its move; the Stop said:\n" << readFile(dir / "killed.log");
        left.insert(std::prev(left.end()), {"its move, " + named(run.at), diskState()});
        atItsMove = std::prev(left.end(), 2);
    }
    const std::string killedAt = atItsMove->first;
    const DiskState beforeTheMove = atItsMove->second;
    // Killed at its move, the capture is still under its name in its run's folder; else it was lost, which is
    // said with what the disk held instead.
    const std::optional<std::filesystem::path> capturedBeforeTheMove = captureIn(beforeTheMove, first);
    if (!capturedBeforeTheMove) {
        std::string held;
        for (const auto& [path, entry] : beforeTheMove.entries)
            held += "\n  " + path.lexically_relative(dir.path()).string() +
                    (entry.bytes ? " (" + std::to_string(entry.bytes->size()) + " bytes)" : " (a folder)");
        ADD_FAILURE() << "the Stop killed at " << killedAt << " lost the capture " << first.source.filename()
                      << ": it is under its name in no run's folder, and its place "
                      << (beforeTheMove.has(first.place) ? "holds a file" : "holds none")
                      << "; the disk held:" << held;
    } else {
        std::vector<std::pair<std::string, DiskState>> copied;
        DiskState transcribed = beforeTheMove;
        LibraryState document = LibraryState::decode(beforeTheMove.bytes(libraryFile()));
        for (std::size_t index = 0; index < document.history.size(); ++index)
            if (document.history[index].audioPath == first.place.string())
                document.history.edit(index, [](Transcript& entry) {
                    entry.raw = entry.text = "Minutes of the roadmap review.";
                });
        transcribed.entries[libraryFile()].bytes = document.encoded();
        copied.emplace_back(killedAt + ", its entry transcribed", transcribed);
        for (const bool text : {false, true}) {
            DiskState whole = text ? transcribed : beforeTheMove;
            const std::string entry = text ? ", its entry transcribed" : "";
            whole.entries[first.place] = {std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write,
                                          beforeTheMove.bytes(*capturedBeforeTheMove)};
            copied.emplace_back(killedAt + entry + ", the capture whole in its place, listed", whole);
            RecordingStorage::State lists =
                RecordingStorage::State::fromJson(platform::parseJson(whole.bytes(storageFile())), "");
            lists.entering.erase(first.place.string());
            whole.entries[storageFile()].bytes = platform::writeJson(lists.toJson());
            copied.emplace_back(killedAt + entry + ", the capture whole in its place, not listed", whole);
        }
        std::ranges::move(copied, std::back_inserter(left));
    }

    for (const auto& [how, state] : left) {
        SCOPED_TRACE("the Stop killed at " + how);
        // What the state holds of each track, and so what the starts after it are to keep and say.
        const TranscriptHistory killedHistory = historyIn(state, libraryFile());
        struct Expected {
            std::optional<Transcript> entry; // its entry on the disk
            bool recorded = false;
            bool audio = false; // its audio is kept
            const char* said = nullptr;
        };
        std::vector<Expected> expected;
        for (const Track& track : tracks) {
            Expected e;
            const auto naming =
                std::ranges::find(killedHistory, track.place.string(), &Transcript::audioPath);
            if (naming != killedHistory.end())
                e.entry = *naming;
            else if (tracks.size() == 1 && killedHistory.size() == 1)
                e.entry = killedHistory.front(); // its audio dropped
            const bool captured = captureIn(state, track).has_value();
            e.recorded = e.entry || captured || state.has(track.place);
            e.audio = e.recorded && (!e.entry || e.entry->raw.empty() || stop.retainAudio);
            if (e.recorded && !e.entry)
                e.said = kTextNotSaved;
            else if (e.entry && e.entry->raw.empty() &&
                     (captured || listedAsEntering(state, storageFile(), track.place)))
                e.said = kKeptUnfinished;
            expected.push_back(e);
        }
        const auto recorded = static_cast<std::size_t>(std::ranges::count_if(expected, &Expected::recorded));

        for (int step = 1;; ++step) {
            SCOPED_TRACE("its recovery killed at step " + std::to_string(step));
            store.reset();
            restore(state);
            const KilledProgram killed = runKilledAtStepIn(
                dir, testing_support::build_paths::kAppStoreStart,
                {root().string(), runs().string(), (dir / "Models").string()}, folders, step);
            SCOPED_TRACE(killed.killed ? named(killed.at) : "its end");
            startRecovering();
            const TranscriptHistory history = savedHistory();
            ASSERT_EQ(history.size(), recorded) << killed.said;
            expectEveryRecordingBelongsToAnEntry(history);
            for (std::size_t index = 0; index < tracks.size(); ++index) {
                const Track& track = tracks[index];
                const Expected& e = expected[index];
                SCOPED_TRACE(track.source.filename().string());
                if (e.recorded) {
                    const auto kept =
                        e.entry ? std::ranges::find(history, e.entry->id, &Transcript::id)
                                : std::ranges::find(history, track.place.string(), &Transcript::audioPath);
                    ASSERT_NE(kept, history.end()) << "kept";
                    EXPECT_EQ(kept->audioPath, e.audio ? std::optional(track.place.string()) : std::nullopt);
                }
                EXPECT_EQ(std::filesystem::exists(track.place), e.audio);
                if (e.audio) {
                    EXPECT_EQ(readFile(track.place), readFile(track.source)) << "whole";
                }
                for (const char* message : {kTextNotSaved, kKeptUnfinished, kRecovered})
                    EXPECT_EQ(
                        timesIn(killed.said, std::string("Lumaret: ") + message + track.place.string()) +
                            said(message, track.place),
                        message == e.said ? 1 : 0)
                        << message << "\n"
                        << killed.said;
            }
            startRecovering();
            EXPECT_EQ(savedHistory(), history) << "settled once";
            for (const Track& track : tracks)
                for (const char* message : {kTextNotSaved, kKeptUnfinished, kRecovered})
                    EXPECT_EQ(said(message, track.place), 0) << "said once: " << message;
            if (!killed.killed)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dictation, AStopKilledAtAnyStep,
                         ::testing::Values(StopCase{"a dictation, Keep audio on", false, true}));
INSTANTIATE_TEST_SUITE_P(DictationWithoutItsAudio, AStopKilledAtAnyStep,
                         ::testing::Values(StopCase{"a dictation, Keep audio off", false, false}));
INSTANTIATE_TEST_SUITE_P(MeetingOfTwoTracks, AStopKilledAtAnyStep,
                         ::testing::Values(StopCase{"a meeting whose two tracks were not mixed", true,
                                                    true}));

// What a run left of a meeting whose mix was marked whole, and a start that keeps it killed at each of its
// file steps in turn (every unlink, rename, link and in-place open in the library folder or the runs'
// folder), then a start left to its end: the meeting is kept once, from its mix, whole, its tracks gone, and
// said once; a start after it changes and says nothing.
// (A suite of its own, run beside the others.)
class AStartKeepingAMarkedMix : public AppStoreRecovery {};

TEST_F(AStartKeepingAMarkedMix, KilledAtAnyStepKeepsTheMeetingOnce) {
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::filesystem::path place = recordings() / (id + ".m4a");
    struct State {
        const char* name;
        bool entrySaved; // the run saved the entry that names the mix's place
        bool moved;      // and moved the mix there
        const char* message;
    };
    const State states[] = {
        {"mixed and marked, its entry not saved", false, false, kTextNotSaved},
        {"its entry saved, the mix not moved", true, false, kKeptUnfinished},
        {"the mix moved, its tracks not removed yet", true, true, kKeptUnfinished},
    };
    for (const State& left : states) {
        SCOPED_TRACE(left.name);
        std::string mixed;
        const auto leave = [&] {
            store.reset();
            std::filesystem::remove_all(root());
            std::filesystem::remove_all(runs());
            const std::filesystem::path run = runFolder("run-1");
            const std::filesystem::path mix = run / ("meeting-" + id + ".m4a");
            const MixedTracks tracks{mix,
                                     {run / "meeting-microphone-7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav",
                                      run / "meeting-system-8B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a"}};
            wholeWav(tracks.tracks[0], 44100);
            wholeM4a(tracks.tracks[1]);
            wholeM4a(mix);
            mixed = readFile(mix);
            markMixedTracks(tracks);
            LibraryState library;
            if (left.entrySaved) {
                Transcript entry;
                entry.title = "Meeting recording \u2014 awaiting transcription";
                entry.isMeeting = true;
                entry.audioPath = place.string();
                library.history = {entry};
            }
            storeLibrary(library);
            if (left.entrySaved)
                writeFile(storageFile(), R"({"managedFiles":[],"entering":[{"file":")" + place.string() +
                                             R"(","capture":")" + mix.string() + R"("}]})");
            if (left.moved) {
                std::filesystem::create_directories(recordings());
                std::filesystem::rename(mix, place);
            }
        };
        for (int step = 1;; ++step) {
            SCOPED_TRACE("its start killed at step " + std::to_string(step));
            leave();
            const KilledProgram killed = runKilledAtStepIn(
                dir, testing_support::build_paths::kAppStoreStart,
                {root().string(), runs().string(), (dir / "Models").string()}, {root(), runs()}, step);
            startRecovering();
            const TranscriptHistory history = savedHistory();
            ASSERT_EQ(history.size(), 1u) << killed.said;
            EXPECT_TRUE(history[0].isMeeting);
            EXPECT_EQ(history[0].audioPath, place.string());
            EXPECT_EQ(readFile(place), mixed) << "whole";
            EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});
            for (const char* message : {kRecovered, kTextNotSaved, kKeptUnfinished})
                EXPECT_EQ(timesIn(killed.said, std::string("Lumaret: ") + message + place.string()) +
                              said(message, place),
                          message == left.message ? 1 : 0)
                    << message << "\n"
                    << killed.said;
            startRecovering();
            EXPECT_EQ(savedHistory(), history) << "settled once";
            for (const char* message : {kRecovered, kTextNotSaved, kKeptUnfinished})
                EXPECT_EQ(said(message, place), 0) << "said once: " << message;
            if (!killed.killed)
                break;
        }
    }
}

// How a meeting of the real recorder ends in the run that the test below cuts short: by its Stop (and is then
// transcribed), or by the quit, which keeps it for a later transcription.
struct MeetingEnd {
    const char* name;
    const char* how; // app_store_stop's word for it
};
void PrintTo(const MeetingEnd& end, std::ostream* out) {
    *out << end.name;
}

// Runs of app_store_stop that record a meeting with the real recorder, and the starts after them.
class MeetingOfTheRealRecorder : public AppStoreRecovery {
protected:
    static constexpr double kSeconds = 3;

    // Where the real recorders of app_store_stop capture: the runs' folder of the test's cache folder.
    std::filesystem::path meetingRuns() const { return dir / "cache" / "Vellorquin" / "Temporary"; }
    AppStore& startRecoveringMeetings() {
        AppStore::Options recovering = options();
        recovering.interruptedRuns = meetingRuns();
        return start(std::move(recovering));
    }
    // What the start said, one issue a line.
    std::string saidByTheStart() const {
        std::string said;
        for (const AppIssue& issue : store->errorEvents())
            said += issue.message + "\n";
        return said;
    }
    // The files a start left in the runs' folder (its own run's folder, empty, aside).
    std::vector<std::filesystem::path> filesLeftInRuns() const {
        std::vector<std::filesystem::path> left;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(meetingRuns(), error), end; !error && it != end;
             it.increment(error))
            if (!it->is_directory())
                left.push_back(it->path());
        return left;
    }

    // What a run said it kept is in `history`: each recording's place, or the place of the capture it said it
    // preserved (named after the capture's id).
    void expectWhatItSaidKept(const std::string& said, const TranscriptHistory& history) const {
        std::multiset<std::string> named;
        for (const Transcript& entry : history)
            if (entry.audioPath)
                named.insert(*entry.audioPath);
        const std::string savedAt = "Recording saved in History for playback and retry: ";
        const std::string preservedAt = "it is preserved at ";
        for (std::size_t from = 0; (from = said.find('\n', from)) != std::string::npos;) {
            const std::size_t line = ++from;
            const std::string text = said.substr(line, said.find('\n', line) - line);
            std::filesystem::path place;
            if (text.starts_with(savedAt)) {
                place = text.substr(savedAt.size());
            } else if (const std::size_t preserved = text.find(preservedAt); preserved != std::string::npos) {
                const std::size_t path = preserved + preservedAt.size();
                const std::filesystem::path capture = text.substr(path, text.find(", ", path) - path);
                place = recordings() /
                        (captureIdOf(capture.filename().string())->string() + capture.extension().string());
            } else {
                continue;
            }
            EXPECT_EQ(named.count(place.string()), 1u) << text;
            EXPECT_TRUE(std::filesystem::exists(place)) << text;
        }
    }

    testing_support::ScopedEnv cache_{"XDG_CACHE_HOME", (dir / "cache").c_str()};
};

class AMeetingCutShortAtAnyStep : public MeetingOfTheRealRecorder,
                                  public ::testing::WithParamInterface<MeetingEnd> {};

// A meeting of the real recorder, seconds of a tone on its microphone and on the system audio, ended by its
// Stop or by the quit, cut short at each file step of its run in turn (every unlink, rename, link and
// in-place open in the library folder or the runs' folder: the captures' making, the mix's making, its mark,
// the lists' and the library's writes, its move into storage, its tracks' removal; each capture's flush as it
// is closed; the first and a middle write of the mix), both as SIGKILL ends a run there, and as a second
// termination signal does (the program ends at once, its store going there while the step waits). The next
// start finds the meeting whole in History, from its mix or from its two tracks (nothing at all when the run
// had not recorded yet), says nothing is unreadable where a track holds audio, leaves nothing in the runs'
// folder and nothing in storage that no entry names; what the cut run said it kept is there; a start after it
// changes and says nothing.
TEST_P(AMeetingCutShortAtAnyStep, IsKeptWholeFromItsMixOrItsTracks) {
    using testing_support::PathCall;
    const MeetingEnd& end = GetParam();
    const std::filesystem::path tools = dir / "tools";
    std::filesystem::create_directories(tools);
    writeFile(tools / "reply.json", dictation_test::whisperReply("Minutes of the roadmap review."));
    writeFile(tools / "model.bin", "ggml");
    LibraryState library;
    library.settings.speechProvider = "local";
    library.settings.localExecutable = dictation_test::fakeWhisperCli(tools).string();
    library.settings.localModel = (tools / "model.bin").string();
    library.settings.language = "en";
    library.settings.retainAudio = true;
    const std::vector<std::string> arguments{root().string(),           meetingRuns().string(),
                                             (dir / "Models").string(), "--meeting",
                                             std::to_string(kSeconds),  end.how};
    const std::vector<PathCall> kinds{PathCall::unlink,       PathCall::renameTo, PathCall::linkTo,
                                      PathCall::writeInPlace, PathCall::write,    PathCall::flush};
    int mixWrites = 0;         // in this run
    int middleWrite = 0;       // of the mix, from a run to its end
    bool systemClosed = false; // in this run: the system track was finished (then flushed)
    const auto chosen = [&](const testing_support::FileStep& step) {
        const std::string name = step.path.filename().string();
        const std::optional<CaptureKind> kind = captureKindOf(name);
        // Of the runs' folder, the captures and the mix's mark: what the transcription works on there changes
        // nothing of them.
        const bool mark = name.starts_with('.') && name.ends_with(".tracks");
        if (!isWithin(step.path, root()) && !(isWithin(step.path, meetingRuns()) && (kind || mark)))
            return false;
        switch (step.call) {
        case PathCall::write:
            if (kind != CaptureKind::meetingMix)
                return false;
            ++mixWrites;
            return mixWrites == 1 || mixWrites == middleWrite;
        case PathCall::flush:
            systemClosed = systemClosed || kind == CaptureKind::meetingSystem;
            return kind.has_value();
        default:
            return true;
        }
    };
    const auto fresh = [&] {
        store.reset();
        for (const std::filesystem::path& folder : {root(), meetingRuns()})
            std::filesystem::remove_all(folder);
        storeLibrary(library);
        mixWrites = 0;
        systemClosed = false;
    };
    fresh();
    const testing_support::RunAtCall whole = testing_support::runStoppedAtCall(
        testing_support::build_paths::kAppStoreStop, arguments, dir / "cut.log", std::nullopt, kinds, chosen,
        std::numeric_limits<int>::max(), {[](pid_t) { return false; }, [] { return true; }});
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << readFile(dir / "cut.log");
    ASSERT_GT(mixWrites, 2) << "the mix is written in parts";
    EXPECT_EQ(filesLeftInRuns(), std::vector<std::filesystem::path>{}) << "the tracks went with the mix kept";
    middleWrite = mixWrites / 2;

    int cut = 0;
    for (int step = 1;; ++step) {
        bool reached = false;
        for (const bool killed : {true, false}) {
            SCOPED_TRACE("step " + std::to_string(step) + (killed ? ", killed" : ", a second signal"));
            fresh();
            const std::filesystem::path log = dir / "cut.log";
            const std::filesystem::path output = dir / "cut.out";
            const testing_support::RunAtCall run =
                killed ? testing_support::runStoppedAtCall(testing_support::build_paths::kAppStoreStop,
                                                           arguments, log, output, kinds, chosen, step,
                                                           {[](pid_t) { return true; }, [] { return true; }})
                       : testing_support::runSignalledAtStep(testing_support::build_paths::kAppStoreStop,
                                                             arguments, log, output, kinds, chosen, step,
                                                             SIGTERM);
            const std::string said = readFile(log);
            if (!run.reached) {
                EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << said;
                continue;
            }
            reached = true;
            ++cut;
            SCOPED_TRACE((run.at.call == PathCall::unlink     ? "the removal of "
                          : run.at.call == PathCall::renameTo ? "the rename to "
                          : run.at.call == PathCall::linkTo   ? "the link to "
                          : run.at.call == PathCall::write    ? "a write into "
                          : run.at.call == PathCall::flush    ? "the flush of "
                                                              : "the opening of ") +
                         run.at.path.lexically_relative(dir.path()).string());
            if (killed) {
                EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << said;
            } else {
                EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
                    << "status " << run.status << "\n"
                    << said;
            }
            // Cut short as it makes a capture, the run ends before it has recorded anything; unless the
            // signal that ends it is taken after it recorded.
            const bool recorded = readFile(output).find("recorded") != std::string::npos;

            startRecoveringMeetings();
            const TranscriptHistory history = savedHistory();
            const std::string started = saidByTheStart();
            std::map<std::string, double> kept; // extension: seconds of audio
            for (const Transcript& entry : history) {
                SCOPED_TRACE(entry.title);
                EXPECT_TRUE(entry.isMeeting);
                EXPECT_TRUE(entry.audioPath);
                if (!entry.audioPath)
                    continue;
                const std::filesystem::path audio = *entry.audioPath;
                EXPECT_EQ(audio.parent_path(), recordings());
                kept[audio.extension().string()] += platform::audio::probe(audio).duration();
            }
            if (!recorded) {
                EXPECT_TRUE(history.empty()) << "nothing to keep";
            } else if (history.size() == 1) {
                EXPECT_EQ(kept.count(".m4a"), 1u) << "the mix";
                EXPECT_NEAR(kept[".m4a"], kSeconds, 0.1) << "the mix";
            } else {
                EXPECT_EQ(history.size(), 2u) << "the two tracks\n" << said << started;
                EXPECT_NEAR(kept[".wav"], kSeconds, 0.1) << "the microphone track";
                // Killed before it was finished, it ends with the last fragment (a second) that reached the
                // disk.
                EXPECT_NEAR(kept[".m4a"], kSeconds, killed && !systemClosed ? 1.05 : 0.1)
                    << "the system track";
            }
            if (recorded) {
                EXPECT_EQ(timesIn(started, "held no audio"), 0) << started;
            }
            std::multiset<std::string> named;
            for (const Transcript& entry : history)
                if (entry.audioPath)
                    named.insert(*entry.audioPath);
            if (std::filesystem::exists(recordings())) {
                for (const auto& file : std::filesystem::directory_iterator(recordings()))
                    EXPECT_EQ(named.count(file.path().string()), 1u) << file.path();
            }
            EXPECT_EQ(filesLeftInRuns(), std::vector<std::filesystem::path>{});
            expectWhatItSaidKept(said, history);

            startRecoveringMeetings();
            EXPECT_EQ(savedHistory(), history) << "settled once";
            for (const char* message : {kRecovered, kTextNotSaved, kKeptUnfinished})
                EXPECT_EQ(timesIn(saidByTheStart(), message), 0) << "said once: " << message;
        }
        if (!reached)
            break;
    }
    std::cout << end.name << ": cut short at " << cut << " steps\n";
}

INSTANTIATE_TEST_SUITE_P(ByItsStop, AMeetingCutShortAtAnyStep,
                         ::testing::Values(MeetingEnd{"a meeting stopped, then transcribed", "stop"}));
INSTANTIATE_TEST_SUITE_P(ByTheQuit, AMeetingCutShortAtAnyStep,
                         ::testing::Values(MeetingEnd{"a meeting quit", "quit"}));

// A meeting quit while the disk refuses every save of the library (full): the quit says that the recording is
// preserved where its mix is, whole and marked, and the next start keeps it there, once, from that mix.
TEST_F(MeetingOfTheRealRecorder, AQuitThatCannotSaveItLeavesItsMixForTheNextStart) {
    storeLibrary(LibraryState{});
    const testing_support::RunAtCall run = testing_support::runFailingAtCall(
        testing_support::build_paths::kAppStoreStop,
        {root().string(), meetingRuns().string(), (dir / "Models").string(), "--meeting",
         std::to_string(kSeconds), "quit"},
        dir / "refused.log", dir / "refused.out", {testing_support::PathCall::renameTo},
        [this](const testing_support::FileStep& step) { return step.path == libraryFile(); }, 1, ENOSPC,
        [] { return true; });
    const std::string said = readFile(dir / "refused.log");
    ASSERT_TRUE(run.reached) << said;
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << said;
    ASSERT_EQ(timesIn(said, "it is preserved at "), 1) << said;

    startRecoveringMeetings();
    const TranscriptHistory history = savedHistory();
    ASSERT_EQ(history.size(), 1u) << said << saidByTheStart();
    EXPECT_NEAR(platform::audio::probe(*history[0].audioPath).duration(), kSeconds, 0.1) << "the mix";
    expectWhatItSaidKept(said, history);
    EXPECT_EQ(timesIn(saidByTheStart(), kTextNotSaved), 1) << saidByTheStart();
    EXPECT_EQ(filesLeftInRuns(), std::vector<std::filesystem::path>{});
}

// Deleting an entry and its recording, killed at any instant: the next start has either both (the deletion
// had not begun) or neither. Once the deletion is listed, a kill before its save is on disk (during a long
// save, say) no longer undoes it: the next start finishes it. The deleted recording never comes back, and
// nothing else is touched.
TEST_F(AppStoreRecovery, AKillAtAnyStepOfADeletionNeverBringsTheRecordingBack) {
    const std::filesystem::path deleted = recordings() / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    const std::filesystem::path other = recordings() / "2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    Transcript gone; // recent: retention keeps the audio of both
    gone.date = platform::Date::now();
    gone.title = "Deleted";
    gone.raw = gone.text = "deleted";
    gone.audioPath = deleted.string();
    Transcript staying;
    staying.date = platform::Date::now();
    staying.title = "Kept";
    staying.raw = staying.text = "kept";
    staying.audioPath = other.string();
    LibraryState library;
    library.history = {gone, staying};
    storeLibrary(library);
    std::filesystem::create_directories(recordings());
    wholeWav(deleted, 4410);
    wholeWav(other, 4410);
    std::filesystem::create_directories(runs());
    AppStore& s = start();
    const DiskState before = diskState();
    s.deleteTranscript(gone);
    // The lists are written off the main thread, before the save is handed over at the end of the turn: the
    // instant between the two, which a kill may end the run at, is taken too.
    s.recordingStorage().writesSoFar()();
    const std::vector<DiskState> states = statesUntilIdle(before);
    store.reset();

    bool window = false;        // the deletion saved, its recording not yet removed
    bool duringTheSave = false; // the deletion listed, its save not on disk
    for (const DiskState& state : states) {
        const bool saved = std::ranges::none_of(
            historyIn(state, libraryFile()), [&gone](const Transcript& kept) { return kept.id == gone.id; });
        const bool listed = listedAsLeaving(state, storageFile(), deleted);
        SCOPED_TRACE(std::string("deletion ") + (saved ? "saved" : "not saved") + ", " +
                     (listed ? "listed" : "not listed") + ", recording " +
                     (state.has(deleted) ? "there" : "gone"));
        window = window || (saved && state.has(deleted));
        duringTheSave = duringTheSave || (listed && !saved);
        const bool begun = saved || listed;
        restore(state);
        startRecovering();
        const TranscriptHistory history = savedHistory();
        const bool back =
            std::ranges::any_of(history, [&gone](const Transcript& kept) { return kept.id == gone.id; });
        EXPECT_EQ(back, !begun);
        EXPECT_EQ(std::filesystem::exists(deleted), !begun);
        EXPECT_EQ(history.size(), begun ? 1u : 2u) << "no entry made for the deleted recording";
        EXPECT_TRUE(
            std::ranges::any_of(history, [&](const Transcript& kept) { return kept.id == staying.id; }));
        expectEveryRecordingBelongsToAnEntry(history);
        startRecovering();
        EXPECT_EQ(savedHistory(), history) << "settled once";
    }
    EXPECT_TRUE(window);
    EXPECT_TRUE(duringTheSave);
}

// While "recording-storage.json" cannot be read (not JSON, or a folder in its place), what leaves storage is
// listed beside it: a recording whose last reference a save drops (its entry deleted, its audio past the
// retention, or not kept) goes once that save is on disk, the file left untouched. Killed at any instant, the
// next start, the file still unreadable, and the one after its repair finish what was listed: the recording
// and its reference go together, and it never comes back as an entry of its own.
TEST_F(AppStoreRecovery, WhileThePreferencesAreUnreadableADroppedRecordingGoesAfterTheSave) {
    struct Drop {
        const char* name;
        std::function<void(AppStore&, const Transcript&)> drop;
        bool entryStays;
        bool folderInItsPlace; // else not JSON
    };
    const Drop cases[] = {
        {"its entry deleted", [](AppStore& s, const Transcript& entry) { s.deleteTranscript(entry); }, false,
         true},
        {"retention",
         [this](AppStore& s, const Transcript&) {
             s.updateLibrary([](LibraryState& library) { library.settings.retentionDays = 1; });
             s.pruneRetainedAudio(true, now().adding(3 * 86'400.0));
         },
         true, false},
        {"audio not kept (the final save of a transcription)",
         [](AppStore& s, const Transcript&) {
             s.updateLibrary([](LibraryState& library) {
                 library.history.edit(0, [](Transcript& entry) { entry.audioPath.reset(); });
             });
             ASSERT_TRUE(s.persist(s.latestSavedLibrary().withHistory(s.library().history)));
         },
         true, false},
    };
    for (const Drop& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs());
        std::filesystem::create_directories(runs());
        const std::filesystem::path file = recordings() / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
        Transcript entry;
        entry.date = now();
        entry.title = "Transcribed";
        entry.raw = entry.text = "transcribed";
        entry.audioPath = file.string();
        LibraryState library;
        library.history = {entry};
        storeLibrary(library);
        std::filesystem::create_directories(recordings());
        wholeWav(file, 4410);
        if (c.folderInItsPlace)
            std::filesystem::create_directories(storageFile() / "in the way");
        else
            writeFile(storageFile(), "{");
        const DiskState broken = diskState();
        AppStore& s = start();
        const DiskState before = diskState();
        c.drop(s, s.library().history[0]);
        const std::vector<DiskState> states = statesUntilIdle(before);
        const TranscriptHistory saved = savedHistory();
        EXPECT_EQ(saved.size(), c.entryStays ? 1u : 0u);
        EXPECT_FALSE(std::filesystem::exists(file)) << "gone once the save is on disk";
        EXPECT_EQ(diskState().entries.at(storageFile()), broken.entries.at(storageFile()))
            << "the unreadable file is left as it is";
        store.reset();

        bool betweenSaveAndRemoval = false; // the instant that matters was among them
        for (const DiskState& state : states) {
            const TranscriptHistory killed = historyIn(state, libraryFile());
            const bool dropSaved = std::ranges::none_of(
                killed, [&file](const Transcript& kept) { return kept.audioPath == file; });
            betweenSaveAndRemoval = betweenSaveAndRemoval || (dropSaved && state.has(file));
            SCOPED_TRACE(std::string("drop ") + (dropSaved ? "saved" : "not saved") + ", recording " +
                         (state.has(file) ? "there" : "gone"));
            restore(state);
            startRecovering();
            const TranscriptHistory unrepaired = savedHistory();
            std::filesystem::remove_all(storageFile()); // repaired
            startRecovering();
            const TranscriptHistory history = savedHistory();
            EXPECT_EQ(history, unrepaired) << "nothing comes back";
            ASSERT_EQ(history.size(), c.entryStays || std::filesystem::exists(file) ? 1u : 0u)
                << "no entry is made for the recording";
            if (!history.empty()) {
                EXPECT_EQ(history[0].id, entry.id);
                EXPECT_EQ(history[0].audioPath.has_value(), std::filesystem::exists(file));
            }
            expectEveryRecordingBelongsToAnEntry(history);
        }
        EXPECT_TRUE(betweenSaveAndRemoval);
    }
}

// A library that cannot be read is set aside for a new one. A recording whose deletion was under way goes
// then, as nothing in the new history refers to it, unless the set-aside copy still names it: then it stays
// with that copy, whose data is kept readable. Either way it never comes back as an entry of its own, at that
// start or a later one.
TEST_F(AppStoreRecovery, ARecordingBeingDeletedStaysOnlyWithTheSetAsideLibraryThatNamesIt) {
    const std::filesystem::path deleted = recordings() / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "the set-aside copy names it" : "the set-aside copy is cut short before it");
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs());
        Transcript gone;
        gone.date = platform::Date::now();
        gone.title = "Deleted";
        gone.raw = gone.text = "deleted";
        gone.audioPath = deleted.string();
        LibraryState library;
        library.history = {gone};
        storeLibrary(library);
        std::filesystem::create_directories(recordings());
        std::filesystem::create_directories(runs());
        wholeWav(deleted, 4410);
        const std::string text = readFile(libraryFile());
        AppStore& s = start();
        s.deleteTranscript(gone);
        s.recordingStorage().writesSoFar()(); // the lists, written off the main thread
        const DiskState listed = diskState(); // its save not yet handed over
        ASSERT_TRUE(listedAsLeaving(listed, storageFile(), deleted));
        store.reset();
        restore(listed);
        // Broken after the entry's path, or before it.
        const std::size_t at = text.find("audioPath");
        ASSERT_NE(at, std::string::npos);
        writeFile(libraryFile(),
                  named ? text.substr(0, text.find(',', at)) + ",\"title" : text.substr(0, at));

        startRecovering();
        ASSERT_TRUE(store->libraryProblem().has_value()) << "set aside";
        EXPECT_EQ(std::filesystem::exists(deleted), named);
        for (int start = 0; start < 2; ++start) {
            startRecovering();
            EXPECT_TRUE(std::ranges::none_of(savedHistory(), [&deleted](const Transcript& entry) {
                return entry.audioPath == deleted.string();
            }));
            EXPECT_EQ(std::filesystem::exists(deleted), named);
        }
    }
}

// The lists of recordings in transit at the next start: what a write of them that a run's end cut short left
// beside them goes; lists that cannot be read are said at once, on the Errors page and in the status, and the
// file stays as it is.
TEST_F(AppStoreRecovery, AStartTidiesAWriteOfTheListsCutShortAndSaysListsItCannotRead) {
    const std::string unreadable =
        "Recording folder preferences could not be read; the original file is preserved. ";
    struct Left {
        const char* name;
        std::function<void()> leave;
        bool said;
    };
    const Left cases[] = {
        {"a write cut short",
         [this] {
             writeFile(root() / ".recording-storage.json-1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F",
                       R"({"entering":[{"capture":"/home/ann/.cache/Vellorquin/Temporary/run-1/x.wav")");
         },
         false},
        {"not JSON", [this] { writeFile(storageFile(), "{\"managedFiles\": ["); }, true},
        {"a folder in its place",
         [this] { std::filesystem::create_directories(storageFile() / "in the way"); }, true},
    };
    for (const Left& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        storeLibrary({});
        c.leave();
        const DiskState left = diskState();
        AppStore& s = start();
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root()))
            names.push_back(entry.path().filename().string());
        EXPECT_TRUE(std::ranges::none_of(
            names, [](const std::string& name) { return name.starts_with(".recording-storage.json-"); }));
        if (!c.said) {
            EXPECT_FALSE(s.error().has_value());
            continue;
        }
        ASSERT_TRUE(s.error().has_value());
        EXPECT_EQ(s.error()->rfind(unreadable, 0), 0u) << *s.error();
        EXPECT_EQ(s.status(), "Needs attention");
        EXPECT_EQ(diskState().entries.at(storageFile()), left.entries.at(storageFile())) << "kept as it is";
    }
}

// A run ended between saving a capture's entry and moving the capture; at the next start the user deletes the
// entry while the capture is on its way: moving, or waiting since its move failed (its chosen folder not
// there). The capture goes with its entry, whatever instant a kill comes at, and never comes back.
TEST_F(AppStoreRecovery, AnEntryDeletedWhileItsCaptureIsOnItsWayTakesTheCaptureAlong) {
    const std::string id = "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    for (const bool moving : {true, false}) {
        SCOPED_TRACE(moving ? "moving" : "waiting");
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs());
        const std::filesystem::path capture = runFolder("run-1") / (id + ".wav");
        wholeWav(capture, 4410);
        Transcript entry;
        entry.date = platform::Date::now();
        entry.title = "Roadmap review \u2014 awaiting transcription";
        entry.isMeeting = true;
        const std::filesystem::path place = (moving ? recordings() : dir / "Meetings") / (id + ".wav");
        entry.audioPath = place.string();
        LibraryState library;
        library.history = {entry};
        storeLibrary(library);
        writeFile(root() / "recording-storage.json",
                  R"({"meetingDirectory":")" + (dir / "Meetings").string() + R"(","managedFiles":[")" +
                      (dir / "Meetings" / (id + ".wav")).string() + R"("]})");
        AppStore::Options recovering = options();
        recovering.interruptedRuns = runs();
        AppStore& s = start(std::move(recovering), false);
        if (moving) {
            while (!queue.hasExternalWork() && queue.runOne()) {
            }
            ASSERT_TRUE(queue.hasExternalWork()) << "the capture is on its way";
            // Moved, the end of its move not yet seen: still on its way when the entry goes.
            ASSERT_TRUE(testing_support::eventually([this] { return !queue.hasExternalWork(); }));
        } else {
            ASSERT_TRUE(queue.runUntilIdle());
            ASSERT_TRUE(std::filesystem::exists(capture)) << "its move failed";
        }
        const DiskState before = diskState();
        s.deleteTranscript(entry);
        const std::vector<DiskState> states = statesUntilIdle(before);
        EXPECT_TRUE(store->library().history.empty());
        EXPECT_FALSE(std::filesystem::exists(place));
        EXPECT_FALSE(std::filesystem::exists(capture));
        store.reset();

        bool window = false; // the deletion saved, the recording still there
        for (const DiskState& state : states) {
            // Listed, a deletion is finished by the next start even when its save never reached the disk.
            const bool deleted =
                historyIn(state, libraryFile()).empty() || listedAsLeaving(state, storageFile(), place);
            SCOPED_TRACE(std::string("deletion ") + (deleted ? "saved" : "not saved") + ", capture " +
                         (state.has(capture) ? "in its run's folder" : "gone") + ", recording " +
                         (state.has(place) ? "in its place" : "not in storage"));
            window = window || (deleted && (state.has(capture) || state.has(place)));
            restore(state);
            startRecovering();
            const TranscriptHistory history = savedHistory();
            EXPECT_EQ(history.size(), deleted ? 0u : 1u) << "no entry made for a deleted capture";
            EXPECT_EQ(std::filesystem::exists(capture) || std::filesystem::exists(place), !deleted);
            if (moving)
                expectEveryRecordingBelongsToAnEntry(history);
        }
        EXPECT_TRUE(window);
    }
}

// What a move into storage may have left when a run ended part-way, its entry saved: the next start
// completes it into the place the entry names, keeps no partial copy and makes no second entry. With "Keep
// audio" off, the recording of an entry the run had transcribed goes instead, whichever way its move was cut
// short: its final save would have dropped it.
TEST_F(AppStoreRecovery, AStartCompletesTheMoveOfACaptureWhoseEntryWasSaved) {
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const auto notMoved = [](const std::filesystem::path&, const std::string&) {};
    const auto copiedAcross = [](const std::filesystem::path& place, const std::string& audio) {
        writeFile(place, audio);
        std::filesystem::permissions(place, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write);
    };
    struct Left {
        const char* name;
        std::string captureName;
        std::function<void(const std::filesystem::path& place, const std::string& audio)> leave;
        bool transcribed = false; // its entry was transcribed, "Keep audio" off
    } cases[] = {
        {"not moved", id + ".wav", notMoved},
        {"not moved, its entry transcribed", id + ".wav", notMoved, true},
        {"copied across file systems, its source not yet removed", id + ".wav", copiedAcross},
        {"copied across file systems, its entry transcribed", id + ".wav", copiedAcross, true},
        {"copied part-way", "meeting-system-" + id + ".m4a",
         [](const std::filesystem::path& place, const std::string& audio) {
             writeFile(place.parent_path() /
                           ("." + place.filename().string() + "-7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F"),
                       audio.substr(0, audio.size() / 2));
         }},
    };
    for (const Left& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(runs());
        const std::filesystem::path capture = runFolder("run-1") / c.captureName;
        if (capture.extension() == ".m4a")
            wholeM4a(capture);
        else
            wholeWav(capture, 4410);
        const std::string audio = readFile(capture);
        const std::filesystem::path place = recordings() / (id + capture.extension().string());
        Transcript entry;
        entry.date = platform::Date::now();
        entry.title = c.transcribed ? "Meeting" : "Meeting recording \u2014 awaiting transcription";
        if (c.transcribed)
            entry.raw = entry.text = "Minutes of the meeting.";
        entry.isMeeting = true;
        entry.audioPath = place.string();
        LibraryState library;
        library.settings.retainAudio = !c.transcribed;
        library.history = {entry};
        storeLibrary(library);
        std::filesystem::create_directories(recordings());
        c.leave(place, audio);
        startRecovering();
        const TranscriptHistory history = savedHistory();
        ASSERT_EQ(history.size(), 1u);
        expectEveryRecordingBelongsToAnEntry(history);
        EXPECT_TRUE(std::ranges::none_of(store->errorEvents(), [](const AppIssue& issue) {
            return issue.message.starts_with("Lumaret ended during a recording");
        })) << "its entry was there all along";
        if (c.transcribed) {
            Transcript withoutAudio = entry;
            withoutAudio.audioPath.reset();
            EXPECT_EQ(history[0], withoutAudio);
            EXPECT_TRUE(std::filesystem::is_empty(recordings())) << "its audio is not kept";
            continue;
        }
        EXPECT_EQ(history[0], entry);
        EXPECT_EQ(readFile(place), audio);
        EXPECT_EQ(testing_support::fileMode(place), 0600u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recordings()), {}), 1)
            << "no partial copy";
    }
}

// A start whose writes of the lists fail (cut short by the file-size limit, as on a full disk) says nothing
// of what it kept while the disk lists it still: it is said once a later write of the lists lands, in the
// same run, or else by the next start; never twice. So for a recording that its run had moved in, one that
// the recovery moves in, and one that a copy across file systems had put whole in its place already.
TEST_F(AppStoreRecovery, WhatAStartKeptIsSaidOnceTheListWithoutItIsOnDisk) {
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::filesystem::path place = recordings() / (id + ".wav");
    const std::filesystem::path older = recordings() / "older.wav";
    struct Left {
        const char* name;
        bool captureLeft; // in its run's folder
        bool inPlace;
    };
    const Left states[] = {
        {"moved in", false, true},
        {"not moved", true, false},
        {"copied across file systems, its source not yet removed", true, true},
    };
    for (const Left& left : states)
        for (const bool sameRun : {true, false}) {
            SCOPED_TRACE(std::string(left.name) +
                         (sameRun ? ", a later write of the same run lands" : ", no write of the run lands"));
            store.reset();
            std::filesystem::remove_all(root());
            std::filesystem::remove_all(runs());
            const std::filesystem::path capture = runFolder("run-1") / (id + ".wav");
            wholeWav(capture, 4410);
            const std::string audio = readFile(capture);
            std::filesystem::create_directories(recordings());
            if (left.inPlace)
                writeFile(place, audio);
            if (!left.captureLeft)
                std::filesystem::remove(capture);
            wholeWav(older, 4410);
            Transcript awaiting;
            awaiting.date = platform::Date::now();
            awaiting.title = "Recording \u2014 awaiting transcription";
            awaiting.audioPath = place.string();
            Transcript other;
            other.date = platform::Date::now();
            other.title = other.raw = other.text = "Older notes";
            other.audioPath = older.string();
            LibraryState library;
            library.history = {awaiting, other};
            storeLibrary(library);
            writeFile(storageFile(), R"({"managedFiles":[],"entering":[{"file":")" + place.string() +
                                         R"(","capture":")" + capture.string() + R"("}]})");

            {
                const testing_support::FileSizeLimit full(16);
                startRecovering();
            }
            EXPECT_EQ(said(kKeptUnfinished, place), 0) << "the disk lists it still";
            EXPECT_TRUE(listedAsEntering(diskState(), storageFile(), place));
            EXPECT_EQ(readFile(place), audio);
            if (sameRun) {
                store->deleteTranscript(other);
                ASSERT_TRUE(queue.runUntilIdle());
                EXPECT_FALSE(listedAsEntering(diskState(), storageFile(), place));
                EXPECT_EQ(said(kKeptUnfinished, place), 1) << "said as the list without it lands";
            }
            startRecovering();
            EXPECT_EQ(said(kKeptUnfinished, place), sameRun ? 0 : 1);
            const TranscriptHistory history = savedHistory();
            ASSERT_EQ(history.size(), sameRun ? 1u : 2u);
            EXPECT_EQ(history[0], awaiting);
            EXPECT_EQ(readFile(place), audio);
            expectEveryRecordingBelongsToAnEntry(history);
            startRecovering();
            EXPECT_EQ(said(kKeptUnfinished, place), 0) << "said once";
        }
}

// A capture in which no audio can be read (a WAV cut inside its header, a fragmented M4A cut before its
// first fragment, one killed before its first sound) holds nothing to keep: it goes with its run's other
// work, said once for the start. A capture whose audio can be read is kept, however short.
TEST_F(AppStoreRecovery, CapturesWithoutReadableAudioGoWithTheirRunAndAreNamedOnce) {
    const std::filesystem::path run = runFolder("run-1");
    wholeWav(run / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 44100);
    writeFile(run / "2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav",
              readFile(run / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav").substr(0, 30));
    killedM4a(run / "meeting-system-3B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
    writeFile(run / "meeting-system-3B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a",
              readFile(run / "meeting-system-3B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a").substr(0, 500));
    killedWav(run / "4B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 0);
    killedWav(run / "5B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 441); // a hundredth of a second
    startRecovering();
    const TranscriptHistory history = savedHistory();
    ASSERT_EQ(history.size(), 2u);
    for (const Transcript& entry : history)
        EXPECT_GT(entry.duration, 0) << entry.audioPath.value_or("");
    EXPECT_EQ(leftInRuns(), std::set<std::filesystem::path>{});
    EXPECT_EQ(std::ranges::count_if(
                  store->errorEvents(),
                  [](const AppIssue& issue) {
                      return issue.message == "3 interrupted recordings held no audio that could be read and "
                                              "were removed with their temporary files.";
                  }),
              1);
}

// What older versions left in storage without an entry (a run that ended between moving a recording into
// storage and saving its entry) is kept awaiting transcription, said once; what holds no recording that can
// be read, a hidden file and a recording listed as being removed are not.
TEST_F(AppStoreRecovery, RecordingsThatOlderVersionsLeftWithoutAnEntryAreKept) {
    std::filesystem::create_directories(recordings());
    wholeWav(recordings() / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 22050);
    wholeM4a(recordings() / "2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
    writeFile(recordings() / "notes.txt", "not a recording");
    writeFile(recordings() / ".3B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav-1", "hidden");
    wholeWav(recordings() / "4B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav", 22050);
    storeLibrary({});
    writeFile(root() / "recording-storage.json",
              R"({"managedFiles":[],"removing":[{"file":")" +
                  (recordings() / "4B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav").string() + R"("}]})");
    std::filesystem::create_directories(runs());
    startRecovering();
    const TranscriptHistory history = savedHistory();
    ASSERT_EQ(history.size(), 2u);
    for (const Transcript& entry : history) {
        const bool meeting = std::filesystem::path(*entry.audioPath).extension() == ".m4a";
        EXPECT_EQ(entry.isMeeting, meeting);
        EXPECT_EQ(entry.title, meeting ? "Meeting recording \u2014 awaiting transcription"
                                       : "Recording \u2014 awaiting transcription");
        EXPECT_TRUE(entry.raw.empty());
        EXPECT_GT(entry.duration, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(recordings() / "4B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav"))
        << "its deletion was under way";
    EXPECT_TRUE(std::filesystem::exists(recordings() / "notes.txt"));
    EXPECT_EQ(std::ranges::count_if(store->errorEvents(),
                                    [](const AppIssue& issue) {
                                        return issue.message ==
                                               "2 recordings in storage had no history entry; "
                                               "they are in History now, awaiting transcription.";
                                    }),
              1);
    startRecovering();
    EXPECT_EQ(savedHistory().size(), 2u) << "kept once";
}

// A Stop whose library the disk refuses while "recording-storage.json" is written: at the flush of the
// library's new file (a failing device), or at its rename over the file (an immutable file). The dictation is
// transcribed all the same, and then the program quits (a termination signal, or "Quit Anyway"): standard
// error says where the recording is preserved, and the next start keeps it there, once, whole, in History
// awaiting its transcription, and says so once; "Keep audio" off or on.
// A Stop whose first write of the recording lists is held, as a slow disk holds it: the program's queue goes
// on turning meanwhile, as the window goes on answering (its timer, its menus), for a dictation and for a
// meeting whose recordings go to a chosen folder (whose places that write adds to the managed files); let go,
// every recording is whole in its place, named by its saved entry, and nothing is left listed on its way in.
TEST_F(AppStoreRecovery, AStopGoesOnWhileAWriteOfTheListsIsHeld) {
    using testing_support::PathCall;
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    const std::string systemID = "7B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    // The Stop's transcription works in a cache folder of the test's own.
    const testing_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    const std::filesystem::path sources = dir / "sources";
    const std::filesystem::path chosen = dir / "Meetings";
    // Only a hang passes it: a held queue never turns, however long it is waited for.
    constexpr auto kGivenUpAfter = std::chrono::seconds(20);
    for (const bool meeting : {false, true}) {
        SCOPED_TRACE(meeting ? "a meeting into a chosen folder" : "a dictation");
        for (const std::filesystem::path& folder : {root(), runs(), chosen, sources}) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
        }
        struct Track {
            std::filesystem::path source; // what its recorder captured, under the capture's name
            std::filesystem::path place;  // where it is kept
        };
        std::vector<Track> tracks;
        if (meeting) {
            tracks = {{sources / ("meeting-microphone-" + id + ".wav"), chosen / (id + ".wav")},
                      {sources / ("meeting-system-" + systemID + ".m4a"), chosen / (systemID + ".m4a")}};
        } else {
            tracks = {{sources / (id + ".wav"), recordings() / (id + ".wav")}};
        }
        std::vector<std::string> arguments{root().string(), runs().string(), (dir / "Models").string()};
        for (const Track& track : tracks) {
            if (track.source.extension() == ".wav")
                wholeWav(track.source, 22050);
            else
                wholeM4a(track.source);
            arguments.push_back(track.source.string());
        }
        arguments.emplace_back("turning");
        storeLibrary(stopLibrary(true));
        if (meeting)
            writeFile(storageFile(),
                      R"({"managedFiles":[],"meetingDirectory":")" + chosen.string() + R"("})");
        const std::filesystem::path printed = dir / "stop.out";
        const auto turns = [&printed] {
            const std::string output = readFile(printed);
            std::size_t count = 0;
            for (std::size_t at = output.find("turned\n"); at != std::string::npos;
                 at = output.find("turned\n", at + 1))
                ++count;
            return count;
        };
        bool heldAtStop = false;
        std::size_t turnsAtHold = 0;
        bool turnedWhileHeld = false;
        std::chrono::steady_clock::time_point heldSince;
        const testing_support::RunAtCall run = testing_support::runHeldAtCall(
            testing_support::build_paths::kAppStoreStop, arguments, dir / "stop.log", printed,
            PathCall::renameTo,
            [this](const std::filesystem::path& path) { return path.filename() == storageFile().filename(); },
            1,
            [&](pid_t) {
                heldAtStop = readFile(printed).find("stopping\n") != std::string::npos;
                turnsAtHold = turns();
                heldSince = std::chrono::steady_clock::now();
            },
            [&] {
                turnedWhileHeld = turns() >= turnsAtHold + 3;
                return turnedWhileHeld || std::chrono::steady_clock::now() - heldSince > kGivenUpAfter;
            });
        const std::string stopSaid = readFile(dir / "stop.log");
        ASSERT_TRUE(run.reached) << stopSaid;
        EXPECT_TRUE(heldAtStop) << "held by the Stop, not before it";
        EXPECT_TRUE(turnedWhileHeld) << "the queue stood still while the write was held";
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << stopSaid;
        const TranscriptHistory history = historyIn(diskState(), libraryFile());
        ASSERT_EQ(history.size(), tracks.size()) << stopSaid;
        for (const Track& track : tracks) {
            SCOPED_TRACE(track.place.filename().string());
            EXPECT_EQ(
                std::ranges::count(history, std::optional(track.place.string()), &Transcript::audioPath), 1);
            EXPECT_EQ(readFile(track.place), readFile(track.source)) << "whole in its place";
        }
        const auto transcribed =
            std::ranges::find(history, std::optional(tracks[0].place.string()), &Transcript::audioPath);
        ASSERT_NE(transcribed, history.end());
        EXPECT_EQ(transcribed->raw, "Minutes of the roadmap review.");
        const RecordingStorage::State lists = RecordingStorage(root()).state();
        EXPECT_TRUE(lists.entering.empty());
        if (meeting) {
            EXPECT_EQ(lists.managedFiles,
                      (std::set<std::string>{tracks[0].place.string(), tracks[1].place.string()}));
        }
    }
}

TEST_F(AppStoreRecovery, ARecordingAQuitSaysItPreservedIsKeptByTheNextStart) {
    using testing_support::FileStep;
    using testing_support::PathCall;
    // The Stop's transcription works in a cache folder of the test's own.
    const testing_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    const std::filesystem::path source = dir / "sources" / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    std::filesystem::create_directories(source.parent_path());
    wholeWav(source, 44100 * 3);
    const std::string audio = readFile(source);
    const std::string preserved =
        "Lumaret: Quitting before a recording was kept in History; it is preserved at ";
    struct Refusal {
        const char* name;
        PathCall call;
        std::function<bool(const std::filesystem::path& folder, const FileStep&)> chosen;
        int error;
    };
    const Refusal refusals[] = {
        {"the flush of the library's new file fails", PathCall::flush,
         [](const std::filesystem::path& folder, const FileStep& step) {
             return step.path.parent_path() == folder &&
                    step.path.filename().string().starts_with(LibraryVault::kTemporaryPrefix);
         },
         EIO},
        {"the library's file cannot be replaced", PathCall::renameTo,
         [](const std::filesystem::path& folder, const FileStep& step) {
             return step.path == folder / "library.json";
         },
         EPERM},
    };
    for (const Refusal& refusal : refusals) {
        for (const bool retainAudio : {false, true}) {
            SCOPED_TRACE(std::string(refusal.name) + (retainAudio ? ", Keep audio on" : ", Keep audio off"));
            store.reset();
            std::filesystem::remove_all(root());
            std::filesystem::remove_all(runs());
            std::filesystem::create_directories(runs());
            storeLibrary(stopLibrary(retainAudio));
            const std::filesystem::path folder = std::filesystem::canonical(root());
            const testing_support::RunAtCall run = testing_support::runFailingAtCall(
                testing_support::build_paths::kAppStoreStop,
                {root().string(), runs().string(), (dir / "Models").string(), source.string(), "quit"},
                dir / "stop.log", dir / "stop.out", {refusal.call},
                [&](const FileStep& step) { return refusal.chosen(folder, step); }, 1, refusal.error,
                [] { return true; });
            const std::string stopSaid = readFile(dir / "stop.log");
            ASSERT_TRUE(run.reached) << stopSaid;
            ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << stopSaid;
            EXPECT_TRUE(historyIn(diskState(), libraryFile()).empty()) << "no save reached the disk";
            const std::size_t at = stopSaid.find(preserved);
            ASSERT_NE(at, std::string::npos) << stopSaid;
            const std::filesystem::path capture =
                stopSaid.substr(at + preserved.size(), stopSaid.find(',', at) - at - preserved.size());
            EXPECT_EQ(readFile(capture), audio);

            startRecovering();
            const TranscriptHistory history = savedHistory();
            ASSERT_EQ(history.size(), 1u) << stopSaid;
            EXPECT_TRUE(history[0].raw.empty()) << "awaiting its transcription";
            ASSERT_TRUE(history[0].audioPath.has_value());
            const std::filesystem::path place = *history[0].audioPath;
            EXPECT_EQ(readFile(place), audio) << "whole";
            EXPECT_EQ(said(kTextNotSaved, place), 1);
            expectEveryRecordingBelongsToAnEntry(history);
            startRecovering();
            EXPECT_EQ(savedHistory(), history);
            EXPECT_EQ(said(kTextNotSaved, place), 0) << "said once";
        }
    }
}

} // namespace
} // namespace vellorquin
