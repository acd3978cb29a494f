#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "platform/file_descriptor.h"
#include "testing/disk_states.h"
#include "testing/file_size_limit.h"
#include "testing/platform/audio/test_media.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vellorquin {
namespace {

using platform::audio::test_media::le32At;
using testing_support::readFile;
using testing_support::writeFile;

constexpr const char* kRecovered =
    "Lumaret ended during a recording; the audio recorded until then was recovered.\nRecording saved in "
    "History for playback and retry: ";
// What a start says of a capture its recorder had finished, whose entry the run had not saved.
constexpr const char* kTextNotSaved =
    "Lumaret ended before the text of a finished recording was saved; the recording is kept in History, "
    "awaiting transcription.\nRecording saved in History for playback and retry: ";
// What a start says of a recording whose entry a run saved but that the run did not finish with.
constexpr const char* kKeptUnfinished =
    "Lumaret ended before it had finished a recording; it is kept in History, awaiting transcription.\n"
    "Recording saved in History for playback and retry: ";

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

// A start's recovery killed at any instant: the next start keeps the capture exactly once, as far as it was
// recorded, and nothing in storage that no entry refers to.
TEST_F(AppStoreRecovery, AKillAtAnyStepOfARecoveryKeepsTheCaptureOnce) {
    const std::filesystem::path capture = runFolder("run-1") / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    const std::filesystem::path place = recordings() / "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
    killedWav(capture, 22050);
    writeFile(runs() / "run-1" / "preview-1.wav", "a preview");
    storeLibrary({});
    const DiskState before = diskState();
    AppStore::Options recovering = options();
    recovering.interruptedRuns = runs();
    start(std::move(recovering), false);
    const std::vector<DiskState> states = statesUntilIdle(before);
    ASSERT_EQ(store->library().history.size(), 1u);
    const platform::Uuid id = store->library().history[0].id;
    const std::string audio = readFile(place); // mended
    store.reset();

    std::set<std::string> seen;
    for (const DiskState& state : states) {
        const std::string how = described(state, libraryFile(), capture, place, id);
        SCOPED_TRACE(how);
        seen.insert(how);
        const bool saved = historyIn(state, libraryFile()).size() == 1;
        EXPECT_TRUE(saved || state.has(capture)) << "never moved before its entry is saved";
        // Until the run has said that it kept the capture, the next start says it.
        const bool unsaid = !saved || listedAsEntering(state, storageFile(), place);
        restore(state);
        startRecovering();
        const TranscriptHistory history = savedHistory();
        ASSERT_EQ(history.size(), 1u) << "kept exactly once";
        ASSERT_TRUE(history[0].audioPath);
        EXPECT_EQ(readFile(*history[0].audioPath), audio);
        EXPECT_NEAR(history[0].duration, 0.5, 1e-3);
        expectEveryRecordingBelongsToAnEntry(history);
        EXPECT_EQ(said(kRecovered, *history[0].audioPath), saved ? 0 : 1);
        EXPECT_EQ(said(kKeptUnfinished, *history[0].audioPath), saved && unsaid ? 1 : 0);
    }
    EXPECT_TRUE(seen.contains("entry saved, capture in its run's folder, recording not in storage"));
    EXPECT_TRUE(seen.contains("entry saved, capture gone, recording in its place"));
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

// While "recording-storage.json" cannot be read, nothing can be listed there: a recording whose last
// reference a save drops (its entry deleted, its audio past the retention, or not kept) goes all the same
// once that save is on disk, the file left untouched, and nothing comes back when the file is repaired.
TEST_F(AppStoreRecovery, WhileThePreferencesAreUnreadableADroppedRecordingGoesAfterTheSave) {
    struct Drop {
        const char* name;
        std::function<void(AppStore&, const Transcript&)> drop;
        bool entryStays;
    };
    const Drop cases[] = {
        {"its entry deleted", [](AppStore& s, const Transcript& entry) { s.deleteTranscript(entry); }, false},
        {"retention",
         [this](AppStore& s, const Transcript&) {
             s.updateLibrary([](LibraryState& library) { library.settings.retentionDays = 1; });
             s.pruneRetainedAudio(true, now().adding(3 * 86'400.0));
         },
         true},
        {"audio not kept (the final save of a transcription)",
         [](AppStore& s, const Transcript&) {
             s.updateLibrary([](LibraryState& library) {
                 library.history.edit(0, [](Transcript& entry) { entry.audioPath.reset(); });
             });
             ASSERT_TRUE(s.persist(s.latestSavedLibrary().withHistory(s.library().history)));
         },
         true},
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
        writeFile(storageFile(), "{");
        AppStore& s = start();
        c.drop(s, s.library().history[0]);
        const TranscriptHistory saved = savedHistory();
        EXPECT_EQ(saved.size(), c.entryStays ? 1u : 0u);
        EXPECT_FALSE(std::filesystem::exists(file)) << "gone once the save is on disk";
        EXPECT_EQ(readFile(storageFile()), "{") << "the unreadable file is left as it is";

        std::filesystem::remove(storageFile()); // repaired
        startRecovering();
        const TranscriptHistory history = savedHistory();
        EXPECT_EQ(history, saved) << "nothing comes back";
        EXPECT_FALSE(std::filesystem::exists(file));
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
// completes it into the place the entry names, keeps no partial copy and makes no second entry.
TEST_F(AppStoreRecovery, AStartCompletesTheMoveOfACaptureWhoseEntryWasSaved) {
    const std::string id = "6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F";
    struct Left {
        const char* name;
        std::string captureName;
        std::function<void(const std::filesystem::path& place, const std::string& audio)> leave;
    } cases[] = {
        {"not moved", id + ".wav", [](const std::filesystem::path&, const std::string&) {}},
        {"copied across file systems, its source not yet removed", id + ".wav",
         [](const std::filesystem::path& place, const std::string& audio) {
             writeFile(place, audio);
             std::filesystem::permissions(place, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
         }},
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
        entry.title = "Meeting recording \u2014 awaiting transcription";
        entry.isMeeting = true;
        entry.audioPath = place.string();
        LibraryState library;
        library.history = {entry};
        storeLibrary(library);
        std::filesystem::create_directories(recordings());
        c.leave(place, audio);
        startRecovering();
        const TranscriptHistory history = savedHistory();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0], entry);
        EXPECT_EQ(readFile(place), audio);
        EXPECT_EQ(testing_support::fileMode(place), 0600u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recordings()), {}), 1)
            << "no partial copy";
        expectEveryRecordingBelongsToAnEntry(history);
        EXPECT_TRUE(std::ranges::none_of(store->errorEvents(), [](const AppIssue& issue) {
            return issue.message.starts_with("Lumaret ended during a recording");
        })) << "its entry was there all along";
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

} // namespace
} // namespace vellorquin
