// The real program killed (SIGKILL, as a crash, an out-of-memory kill or a power cut would end it) while it
// records, first a dictation, then a meeting of the microphone and the system audio, each started with its
// button through the accessibility bus of testing/with-x11-display while a private sound server feeds it a
// tone; each following start keeps what the killed run had recorded as history entries awaiting
// transcription, readable by common tools, says so, and removes the rest of that run's temporary work. And a
// meeting whose quit is ended while it mixes, by a second termination signal or a kill: the next start keeps
// it from its tracks.
#include "app/core/recovery_test_support.h"
#include "platform/audio/audio_file_reader.h"
#include "platform/audio/wav_writer.h"
#include "platform/json.h"
#include "testing/accessible_elements.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/killed_at_call.h"
#include "testing/platform/audio/test_media.h"
#include "testing/pulse_server.h"
#include "testing/running_lumaret.h"

#include <algorithm>
#include <atomic>
#include <atspi/atspi.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using testing_support::PulseServer;
using testing_support::readFile;
namespace test_media = platform::audio::test_media;

// Bytes of a killed capture's WAV header and three buffers of audio that its writer handed to the system.
constexpr std::uintmax_t kMicrophoneBytesOnDisk = 58 + 3 * 256 * 1024;
// A meeting's system track with a fragment of a second of tone on disk.
constexpr std::uintmax_t kSystemBytesOnDisk = 8 * 1024;
constexpr const char* kRecovered = "Lumaret ended during a recording; the audio recorded until then was "
                                   "recovered.\nRecording saved in History for playback and retry: ";

std::uintmax_t sizeOf(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// A history entry as the library file holds it.
struct Entry {
    std::string title;
    bool isMeeting = false;
    std::string text;
    std::filesystem::path audio;
};

class CrashRecovery : public ::testing::Test {
protected:
    CrashRecovery() { atspi_init(); }

    std::filesystem::path runs() const { return lumaret_.dir / "cache" / "Vellorquin" / "Temporary"; }

    // The capture whose name starts so in a run's folder, once there is one.
    std::optional<std::filesystem::path> capture(std::string_view prefix, std::string_view extension) const {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(runs(), error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (it.depth() == 1 && name.starts_with(prefix) && name.ends_with(extension) &&
                !name.starts_with("preview-") && (!prefix.empty() || !name.starts_with("meeting-")))
                return it->path();
        }
        return std::nullopt;
    }

    std::vector<Entry> history() const {
        std::vector<Entry> entries;
        try {
            const platform::Json library =
                platform::parseJson(readFile(lumaret_.dir / "data" / "Vellorquin" / "library.json"));
            for (const platform::Json& entry : library.value("history", platform::Json::array()))
                entries.push_back({entry.value("title", ""), entry.value("isMeeting", false),
                                   entry.value("text", ""), entry.value("audioPath", "")});
        } catch (const std::exception&) {
            // Not written yet, or being replaced: asked again.
        }
        return entries;
    }

    // Feeds the test microphone a tone until the capture has this much on disk.
    ::testing::AssertionResult feedUntil(const std::filesystem::path& file, std::uintmax_t bytes) const {
        const std::vector<float> tone = test_media::sine(PulseServer::kMicrophoneRate, 4410, 440, {0.5});
        if (testing_support::eventually([&] {
                sound_.feedMicrophone(tone);
                return sizeOf(file) >= bytes;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << file << " holds " << sizeOf(file) << " bytes; Lumaret said:\n"
                                             << lumaret_.log();
    }

    // Starts a meeting of the microphone and the system audio with its buttons, and finds its two captures.
    bool recordMeeting(pid_t pid, std::optional<std::filesystem::path>& microphone,
                       std::optional<std::filesystem::path>& system) const {
        return testing_support::eventually([&] { return testing_support::pressButton(pid, "Meetings"); }) &&
               testing_support::eventually(
                   [&] { return testing_support::pressButton(pid, "Record meeting"); }) &&
               testing_support::eventually([&] {
                   microphone = capture("meeting-microphone-", ".wav");
                   system = capture("meeting-system-", ".m4a");
                   return microphone && system;
               });
    }

    // Whether the program has reported this on standard error, where its Errors page's entries go too.
    bool said(const std::string& message) const {
        return lumaret_.log().find("Lumaret: " + message + "\n") != std::string::npos;
    }

    // Kills the program and waits until it has ended: a start meanwhile would find the killed run's socket
    // still open and hand itself over to it.
    void kill() {
        ASSERT_EQ(::kill(lumaret_.pid(), SIGKILL), 0);
        ASSERT_TRUE(lumaret_.waitForEnd());
    }

    // The recovered microphone capture: its sizes those of the whole frames the killed run wrote, its audio
    // theirs, and sox reads it.
    static void expectRecoveredWav(const std::filesystem::path& file, const std::string& killed) {
        SCOPED_TRACE(file);
        const std::string bytes = readFile(file);
        const std::size_t header = killed.find("data") + 8;
        ASSERT_EQ(bytes.find("data") + 8, header);
        const std::size_t audio = (killed.size() - header) / 4 * 4;
        ASSERT_EQ(bytes.size(), header + audio);
        EXPECT_EQ(test_media::le32At(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(test_media::le32At(bytes, header - 4), audio);
        EXPECT_EQ(bytes.substr(header), killed.substr(header, audio));
        EXPECT_EQ(test_media::run({"soxi", "-s", file.string()}), std::to_string(audio / 4) + "\n");
        EXPECT_GT(test_media::rms(platform::audio::readAll(file).samples), 0.3) << "the tone";
    }

    testing_support::ScopedEnv alwaysOnTheBus_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
    PulseServer sound_;
    testing_support::RunningLumaret lumaret_;
    // The private sound server, over the RunningLumaret's absent one.
    testing_support::ScopedEnv pulse_{"PULSE_SERVER",
                                      ("unix:" + (sound_.folder() / "native").string()).c_str()};
};

TEST_F(CrashRecovery, AStartKeepsWhatAKilledRunWasRecording) {
    // A dictation killed while it records, with the scratch copies that transcription and previews make.
    lumaret_.start();
    ASSERT_TRUE(testing_support::eventually([&] {
        return testing_support::pressButton(lumaret_.pid(), "Start recording");
    })) << lumaret_.log();
    std::optional<std::filesystem::path> dictation;
    ASSERT_TRUE(testing_support::eventually([&] { return (dictation = capture("", ".wav")).has_value(); }))
        << lumaret_.log();
    ASSERT_TRUE(feedUntil(*dictation, kMicrophoneBytesOnDisk));
    const std::filesystem::path firstRun = dictation->parent_path();
    std::filesystem::create_directories(firstRun / "Vellorquin-transcribe-1");
    testing_support::writeFile(firstRun / "Vellorquin-transcribe-1" / "input.wav", "a converted copy");
    testing_support::writeFile(firstRun / "Vellorquin-transcribe-1" / "chunk-0.wav", "a piece of it");
    testing_support::writeFile(firstRun / "preview-6B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav",
                               "the last seconds");
    kill();
    const std::string killedDictation = readFile(*dictation);
    ASSERT_EQ(test_media::le32At(killedDictation, killedDictation.find("data") + 4), 0u)
        << "no size was ever written";

    // The next start keeps it; then a meeting is killed while it records.
    lumaret_.start();
    std::vector<Entry> entries;
    ASSERT_TRUE(testing_support::eventually([&] { return (entries = history()).size() == 1; }))
        << lumaret_.log();
    // Its run's folder goes, scratch and all, once the entry is saved; and it says so.
    EXPECT_TRUE(testing_support::eventually([&] { return !std::filesystem::exists(firstRun); }));
    EXPECT_TRUE(testing_support::eventually([&] { return said(kRecovered + entries[0].audio.string()); }))
        << lumaret_.log();
    std::optional<std::filesystem::path> microphone;
    std::optional<std::filesystem::path> system;
    ASSERT_TRUE(recordMeeting(lumaret_.pid(), microphone, system)) << lumaret_.log();
    ASSERT_TRUE(feedUntil(*microphone, kMicrophoneBytesOnDisk));
    // What the computer plays reaches the system track.
    const std::filesystem::path played = sound_.folder() / "played.wav";
    {
        platform::audio::WavWriter writer(played, 48000, 2, platform::audio::WavSampleFormat::int16);
        writer.write(test_media::sine(48000, 48000, 660, {0.5, 0.5}));
        writer.close();
    }
    ASSERT_TRUE(testing_support::eventually([&] {
        EXPECT_EQ(sound_.play(played), 0);
        return sizeOf(*system) >= kSystemBytesOnDisk;
    })) << lumaret_.log();
    const std::filesystem::path secondRun = microphone->parent_path();
    kill();
    const std::string killedMicrophone = readFile(*microphone);
    const std::uintmax_t killedSystem = sizeOf(*system);

    lumaret_.start();
    ASSERT_TRUE(testing_support::eventually([&] { return (entries = history()).size() == 3; }))
        << lumaret_.log();
    EXPECT_TRUE(testing_support::eventually([&] { return !std::filesystem::exists(secondRun); }));

    const auto find = [&entries](std::string_view title) {
        const auto found = std::ranges::find(entries, title, &Entry::title);
        return found == entries.end() ? Entry{} : *found;
    };
    const Entry recording = find("Recording \u2014 awaiting transcription");
    const Entry meeting = find("Meeting recording \u2014 awaiting transcription");
    const Entry track = find("Meeting system track \u2014 awaiting transcription");
    for (const Entry* entry : {&recording, &meeting, &track}) {
        EXPECT_TRUE(entry->text.empty());
        EXPECT_EQ(entry->audio.parent_path(), lumaret_.dir / "data" / "Vellorquin" / "Recordings");
    }
    EXPECT_FALSE(recording.isMeeting);
    EXPECT_TRUE(meeting.isMeeting);
    EXPECT_TRUE(track.isMeeting);
    expectRecoveredWav(recording.audio, killedDictation);
    expectRecoveredWav(meeting.audio, killedMicrophone);
    // The system track ends with its last whole second, which ffmpeg decodes without a fault.
    EXPECT_LE(sizeOf(track.audio), killedSystem);
    EXPECT_NO_THROW(test_media::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", track.audio.string(), "-f", "null", "-"}));
    EXPECT_GT(test_media::peak(platform::audio::readAll(track.audio).samples), 0.2) << "what was played";
    for (const Entry* entry : {&meeting, &track})
        EXPECT_TRUE(testing_support::eventually([&] { return said(kRecovered + entry->audio.string()); }))
            << lumaret_.log();
    std::cout << "recovered: dictation " << sizeOf(recording.audio) << " bytes ("
              << platform::audio::probe(recording.audio).duration() << " s), meeting microphone "
              << sizeOf(meeting.audio) << " bytes (" << platform::audio::probe(meeting.audio).duration()
              << " s), meeting system track " << sizeOf(track.audio) << " of " << killedSystem << " bytes ("
              << platform::audio::probe(track.audio).duration() << " s)\n";
}

// The real program recording a meeting of seconds of sound on both of its tracks, quit by SIGTERM, and ended
// while that quit mixes the tracks (held at a write into the mix): at once, by a second SIGTERM or by SIGINT,
// as the program ends on a second termination signal, or killed there. Either way both tracks stay whole
// beside the mix cut short, and the next start keeps the meeting from them, says so of each, and never says
// that a recording held no audio.
// A meeting into a chosen folder finished by its button while the disk holds the write of the recording lists
// (held at its rename, as a slow disk holds it): the window goes on answering meanwhile (its pages switch);
// let go, the meeting is kept in the chosen folder, named by its saved entry and by the lists on the disk.
TEST_F(CrashRecovery, AMeetingFinishedWhileTheListsAreHeldLeavesTheWindowAnswering) {
    using testing_support::PathCall;
    const std::filesystem::path root = lumaret_.dir / "data" / "Vellorquin";
    const std::filesystem::path lists = root / "recording-storage.json";
    const std::filesystem::path chosen = lumaret_.dir / "Meetings";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(chosen);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
    testing_support::writeFile(lists,
                               R"({"managedFiles":[],"meetingDirectory":")" + chosen.string() + R"("})");
    std::filesystem::permissions(lists,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::filesystem::path played = sound_.folder() / "played.wav";
    {
        platform::audio::WavWriter writer(played, 48000, 2, platform::audio::WavSampleFormat::int16);
        writer.write(test_media::sine(48000, 48000, 660, {0.5, 0.5}));
        writer.close();
    }
    std::atomic<pid_t> program = 0;
    std::atomic<bool> finishing = false; // the first write of the lists from the finish on is held
    std::atomic<bool> held = false;
    std::atomic<bool> letGo = false;
    testing_support::RunAtCall run;
    std::exception_ptr failure;
    std::thread harness([&] {
        try {
            run = testing_support::runStoppedAtCall(
                testing_support::build_paths::kLumaret, {}, lumaret_.dir / "lumaret.log",
                lumaret_.dir / "lumaret.out", {PathCall::renameTo},
                [&](const testing_support::FileStep& step) { return finishing && step.path == lists; }, 1,
                {[&held](pid_t) {
                     held = true;
                     return false;
                 },
                 [&letGo] { return letGo.load(); },
                 0,
                 {},
                 [&program](pid_t pid) { program = pid; }});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const auto end = [&] {
        letGo = true;
        if (program != 0)
            ::kill(program, SIGTERM);
        harness.join();
    };
    std::optional<std::filesystem::path> microphone;
    std::optional<std::filesystem::path> system;
    const bool recording = testing_support::eventually([&] { return program != 0; }) &&
                           recordMeeting(program, microphone, system) &&
                           feedUntil(*microphone, 58 + PulseServer::kMicrophoneRate * 4) &&
                           sound_.play(played) == 0 &&
                           testing_support::eventually([&] { return sizeOf(*system) >= kSystemBytesOnDisk; });
    finishing = true;
    if (!recording || !testing_support::eventually([&] {
            return testing_support::pressButton(program, "Finish recording");
        }) ||
        !testing_support::eventually([&] { return held.load(); })) {
        end();
        FAIL() << "the meeting was not finished with its write of the lists held; Lumaret said:\n"
               << lumaret_.log();
    }
    // The window answers while the write is held (a window held by it never does: the bound only ends the
    // wait for it).
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::pressButton(program, "Home"); },
                                            std::chrono::minutes(1)))
        << "the window does not answer";
    EXPECT_TRUE(held && !letGo) << "still held";
    letGo = true;
    std::vector<Entry> entries;
    const bool kept = testing_support::eventually([&] {
        entries = history();
        return !entries.empty() && std::ranges::all_of(entries, [&chosen](const Entry& entry) {
            return entry.audio.parent_path() == chosen && std::filesystem::exists(entry.audio);
        });
    });
    end();
    if (failure)
        std::rethrow_exception(failure);
    ASSERT_TRUE(kept) << lumaret_.log();
    const platform::Json onDisk = platform::parseJson(readFile(lists));
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.audio);
        EXPECT_TRUE(entry.isMeeting);
        EXPECT_GT(platform::audio::readAll(entry.audio).duration(), 0.5) << "what was recorded";
        EXPECT_NE(std::ranges::find(onDisk.at("managedFiles"), platform::Json(entry.audio.string())),
                  onDisk.at("managedFiles").end())
            << "a file of the application's";
    }
}

TEST_F(CrashRecovery, AMeetingWhoseQuitIsCutShortWhileItMixesIsKeptFromItsTracks) {
    using testing_support::PathCall;
    constexpr int kHeldWrite = 5; // of the mix: it has begun, and is far from whole
    const std::filesystem::path played = sound_.folder() / "played.wav";
    {
        platform::audio::WavWriter writer(played, 48000, 2, platform::audio::WavSampleFormat::int16);
        writer.write(test_media::sine(48000, 2 * 48000, 660, {0.5, 0.5}));
        writer.close();
    }
    // A meeting's mix: "meeting-<id>.m4a", not one of its tracks.
    const auto isMix = [](const std::filesystem::path& file) {
        const std::string name = file.filename().string();
        return name.starts_with("meeting-") && name.ends_with(".m4a") && !name.starts_with("meeting-system-");
    };
    struct End {
        const char* name;
        int signal; // 0: killed
    };
    for (const End& end : {End{"a second SIGTERM", SIGTERM}, End{"SIGINT", SIGINT}, End{"SIGKILL", 0}}) {
        SCOPED_TRACE(end.name);
        for (const char* folder : {"data", "cache"})
            std::filesystem::remove_all(lumaret_.dir / folder);
        std::atomic<pid_t> program = 0;
        testing_support::RunAtCall run;
        std::exception_ptr failure;
        std::thread harness([&] {
            try {
                run = testing_support::runStoppedAtCall(
                    testing_support::build_paths::kLumaret, {}, lumaret_.dir / "lumaret.log",
                    lumaret_.dir / "lumaret.out", {PathCall::write},
                    [&isMix](const testing_support::FileStep& step) { return isMix(step.path); }, kHeldWrite,
                    {[&end](pid_t pid) {
                         if (end.signal == 0)
                             return true;
                         ::kill(pid, end.signal);
                         return false;
                     },
                     [&] { return end.signal == 0 || !testing_support::signalPending(program, end.signal); },
                     0,
                     {},
                     [&program](pid_t pid) { program = pid; }});
            } catch (...) {
                failure = std::current_exception();
            }
        });
        ASSERT_TRUE(testing_support::eventually([&] { return program != 0; }));
        std::optional<std::filesystem::path> microphone;
        std::optional<std::filesystem::path> system;
        ASSERT_TRUE(recordMeeting(program, microphone, system)) << lumaret_.log();
        ASSERT_TRUE(feedUntil(*microphone, 58 + 2 * PulseServer::kMicrophoneRate * 4)) << "two seconds";
        ASSERT_EQ(sound_.play(played), 0);
        ASSERT_TRUE(testing_support::eventually([&] { return sizeOf(*system) >= kSystemBytesOnDisk; }))
            << lumaret_.log();
        ASSERT_EQ(::kill(program, SIGTERM), 0); // the quit, which mixes the tracks
        harness.join();
        if (failure)
            std::rethrow_exception(failure);
        ASSERT_TRUE(run.reached) << "held in the mix\n" << lumaret_.log();
        EXPECT_TRUE(isMix(run.at.path)) << run.at.path;
        if (end.signal == 0) {
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
        } else {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
                << run.status << lumaret_.log();
        }
        EXPECT_TRUE(std::filesystem::exists(*microphone) && std::filesystem::exists(*system))
            << "both tracks";
        std::cout << end.name << ": tracks of " << sizeOf(*microphone) << " and " << sizeOf(*system)
                  << " bytes left\n";

        lumaret_.start();
        std::vector<Entry> entries;
        // Saved, and then moved into their places.
        ASSERT_TRUE(testing_support::eventually([&] {
            entries = history();
            return entries.size() == 2 && std::ranges::all_of(entries, [](const Entry& entry) {
                       return std::filesystem::exists(entry.audio);
                   });
        })) << lumaret_.log();
        for (const auto& [title, extension] :
             {std::pair{"Meeting recording \u2014 awaiting transcription", ".wav"},
              std::pair{"Meeting system track \u2014 awaiting transcription", ".m4a"}}) {
            SCOPED_TRACE(title);
            const auto found = std::ranges::find(entries, std::string(title), &Entry::title);
            ASSERT_NE(found, entries.end());
            EXPECT_TRUE(found->isMeeting);
            EXPECT_EQ(found->audio.extension(), extension);
            const platform::audio::AudioBuffer audio = platform::audio::readAll(found->audio);
            EXPECT_GT(audio.duration(), 1.0);
            EXPECT_GT(test_media::peak(audio.samples), 0.2) << "what was recorded";
            EXPECT_TRUE(testing_support::eventually([&] {
                return said(vellorquin::recovery_test::kTextNotSaved + found->audio.string());
            })) << lumaret_.log();
        }
        EXPECT_EQ(lumaret_.log().find("held no audio"), std::string::npos) << lumaret_.log();
        ASSERT_EQ(::kill(lumaret_.pid(), SIGTERM), 0);
        ASSERT_TRUE(lumaret_.waitForEnd());
    }
}

} // namespace
