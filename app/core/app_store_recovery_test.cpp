#include "app/core/app_store.h"
#include "app/core/app_store_fixture.h"
#include "platform/audio/aac_m4a_writer.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "platform/file_descriptor.h"
#include "testing/platform/audio/test_media.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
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
    double duration; // seconds; a negative value: more than its magnitude
};

class AppStoreRecovery : public AppStoreFixture {
protected:
    std::filesystem::path runs() const { return dir / "Temporary"; }
    std::filesystem::path runFolder(const std::string& name) const {
        std::filesystem::create_directories(runs() / name);
        return runs() / name;
    }
    AppStore& startRecovering() {
        AppStore::Options recovering = options();
        recovering.interruptedRuns = runs();
        return start(std::move(recovering));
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
            EXPECT_TRUE(std::ranges::any_of(store->errorEvents(), [&file](const AppIssue& issue) {
                return issue.message == kRecovered + file.string();
            })) << "reported";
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
        {"a meeting mixed, not yet transcribed",
         [](const std::filesystem::path& run) {
             wholeM4a(run / "meeting-9B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.m4a");
         },
         {{"Meeting recording \u2014 awaiting transcription", true, ".m4a", -0.9}}},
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
    expectKept({{"Meeting recording \u2014 awaiting transcription", true, ".m4a", -0.9},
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
    const std::set<std::filesystem::path> left{"run-1", "run-1/6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav",
                                               "run-1/preview-1.wav"};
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
    EXPECT_EQ(leftInRuns(), left);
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
}

} // namespace
} // namespace vellorquin
