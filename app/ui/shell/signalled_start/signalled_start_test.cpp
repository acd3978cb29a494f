// The real program ended by a termination signal at each file step of a start that recovers what an earlier
// run left: the signal, delivered while the step waits (the kill harness holds the call), ends the start in
// order, whatever it was doing, and every recovery is said once, by that start or the next.
#include "app/core/recovery_test_support.h"
#include "app/library/library_state.h"
#include "platform/audio/wav_writer.h"
#include "platform/json.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/killed_at_call.h"
#include "testing/running_lumaret.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vellorquin {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

void wav(const std::filesystem::path& file, std::size_t frames) {
    platform::audio::WavWriter writer(file, 44100, 1, platform::audio::WavSampleFormat::float32);
    writer.write(std::vector<float>(frames, 0.25f));
    writer.close();
}

// A capture as its recorder leaves it when the program is killed: the header of no audio, then the audio.
void killedWav(const std::filesystem::path& file, std::size_t frames) {
    wav(file, frames);
    const std::string whole = readFile(file);
    wav(file, 0);
    const std::string begun = readFile(file);
    writeFile(file, begun + whole.substr(begun.size()));
}

// A mask of signals of a /proc status file ("ShdPnd:", "SigPnd:", "SigBlk:").
std::uint64_t maskIn(const std::string& status, std::string_view field) {
    const std::size_t at = status.find(std::string("\n") + std::string(field));
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 1 + field.size()), nullptr, 16);
}

// Whether the process has taken `signal` sent to it: it has left its pending signals (a handler took it, or
// the process ended by it), or every thread of the process blocks it, so that it waits for the program to
// take it.
bool signalTaken(pid_t pid, int signal) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
    try {
        const std::string status = readFile(process / "status");
        if (status.find("\nState:\tZ") != std::string::npos)
            return true;
        bool pending = (maskIn(status, "ShdPnd:") & bit) != 0;
        bool everyThreadBlocks = true;
        for (const auto& task : std::filesystem::directory_iterator(process / "task")) {
            const std::string thread = readFile(task.path() / "status");
            pending = pending || (maskIn(thread, "SigPnd:") & bit) != 0;
            everyThreadBlocks = everyThreadBlocks && (maskIn(thread, "SigBlk:") & bit) != 0;
        }
        return !pending || everyThreadBlocks;
    } catch (const std::exception&) {
        return true; // it has ended
    }
}

// The child of this process that runs `program`.
pid_t childRunning(const std::string& program) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) != program || error)
            continue;
        try {
            const std::string stat = readFile(entry.path() / "stat");
            const std::size_t after = stat.rfind(')');
            // ") <state> <ppid> ..."
            if (std::stol(stat.substr(after + 4)) == ::getpid())
                return static_cast<pid_t>(std::stol(name));
        } catch (const std::exception&) {
        }
    }
    return 0;
}

// The calls of a start that change what the disk holds: a name made, changed or removed (a file made anew, a
// folder), a mode, or a file opened to be written in place. Its writes and flushes belong to the open before
// them; what only looks at the disk changes nothing that a signal could leave half done.
const std::vector<testing_support::PathCall> kChangingTheDisk{
    testing_support::PathCall::unlink,       testing_support::PathCall::renameTo,
    testing_support::PathCall::linkTo,       testing_support::PathCall::writeInPlace,
    testing_support::PathCall::createAfresh, testing_support::PathCall::makeFolder,
    testing_support::PathCall::chmod};

class SignalledStart : public ::testing::TestWithParam<int> {
protected:
    std::filesystem::path root() const { return lumaret_.dir / "data" / "Vellorquin"; }
    std::filesystem::path runs() const { return lumaret_.dir / "cache" / "Vellorquin" / "Temporary"; }
    std::filesystem::path recordings() const { return root() / "Recordings"; }
    std::filesystem::path place(const std::string& id) const { return recordings() / (id + ".wav"); }
    std::filesystem::path earlierRun() const { return runs() / "run-earlier"; }

    // What an earlier run left, and what a start is to say of each: a recording it had moved in, one whose
    // capture it had not moved yet, one copied across file systems whose source was not removed yet (their
    // entries saved, awaiting their transcription), a finished capture whose entry it never saved, and a
    // capture it was still recording.
    struct Recovery {
        std::string id;
        const char* said;
    };
    const std::vector<Recovery> recoveries_{
        {"1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F", recovery_test::kKeptUnfinished},
        {"2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F", recovery_test::kKeptUnfinished},
        {"3B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F", recovery_test::kKeptUnfinished},
        {"4B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F", recovery_test::kTextNotSaved},
        {"5B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F", recovery_test::kRecovered},
    };
    void leaveEarlierRun() const {
        for (const std::filesystem::path& folder : {root(), runs()})
            std::filesystem::remove_all(folder);
        for (const std::filesystem::path& folder : {recordings(), earlierRun()}) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder.parent_path(), std::filesystem::perms::owner_all);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
        const auto capture = [this](const Recovery& recovery) {
            return earlierRun() / (recovery.id + ".wav");
        };
        LibraryState library;
        platform::Json entering = platform::Json::array();
        for (std::size_t index = 0; index < 3; ++index) {
            const Recovery& recovery = recoveries_[index];
            wav(capture(recovery), 4410);
            if (index != 1) {
                std::filesystem::copy_file(capture(recovery), place(recovery.id));
                std::filesystem::permissions(place(recovery.id), std::filesystem::perms::owner_read |
                                                                     std::filesystem::perms::owner_write);
            }
            if (index == 0)
                std::filesystem::remove(capture(recovery));
            Transcript entry;
            entry.date = platform::Date::now();
            entry.title = "Recording \u2014 awaiting transcription";
            entry.audioPath = place(recovery.id).string();
            library.history.push_back(entry);
            entering.push_back(
                {{"file", place(recovery.id).string()}, {"capture", capture(recovery).string()}});
        }
        wav(capture(recoveries_[3]), 4410);
        killedWav(capture(recoveries_[4]), 44100);
        writeFile(root() / "library.json", library.encoded());
        writeFile(root() / "recording-storage.json",
                  platform::writeJson({{"managedFiles", platform::Json::array()}, {"entering", entering}}));
        for (const char* file : {"library.json", "recording-storage.json"})
            std::filesystem::permissions(root() / file, std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
    }
    // Whether a start has settled all of it: said each, and removed the earlier run's folder.
    bool settled(const std::string& said) const {
        for (const Recovery& recovery : recoveries_)
            if (recovery_test::timesIn(said, line(recovery)) == 0)
                return false;
        return !std::filesystem::exists(earlierRun());
    }
    std::string line(const Recovery& recovery) const {
        return std::string("Lumaret: ") + recovery.said + place(recovery.id).string() + "\n";
    }

    // A start of the real program held at its `step`th file step in the library or the runs' folder, sent
    // `signal` there, and let go once it has taken it; ended by the test with SIGTERM, as a user's quit, once
    // it has settled everything without reaching that step.
    struct Signalled {
        bool reached = false;
        testing_support::FileStep at;
        int status = 0;
        std::string said;
    };
    Signalled startSignalledAt(int step, int signal) {
        using testing_support::PathCall;
        enum class State { running, signalledAtTheStep, endedByTheTest };
        std::mutex mutex;
        State state = State::running;
        pid_t program = 0;
        testing_support::RunAtCall run;
        std::exception_ptr failure;
        std::atomic<bool> ended{false};
        const std::filesystem::path log = lumaret_.dir / "signalled.log";
        std::thread harness([&] {
            try {
                run = testing_support::runStoppedAtCall(testing_support::build_paths::kLumaret, {}, log,
                                                        lumaret_.dir / "signalled.out", kChangingTheDisk,
                                                        [this](const testing_support::FileStep& at) {
                                                            return recovery_test::isWithin(at.path, root()) ||
                                                                   recovery_test::isWithin(at.path, runs());
                                                        },
                                                        step,
                                                        {[&](pid_t pid) {
                                                             const std::lock_guard lock(mutex);
                                                             if (state == State::running) {
                                                                 state = State::signalledAtTheStep;
                                                                 program = pid;
                                                                 ::kill(pid, signal);
                                                             }
                                                             return false;
                                                         },
                                                         [&] {
                                                             const std::lock_guard lock(mutex);
                                                             return state != State::signalledAtTheStep ||
                                                                    signalTaken(program, signal);
                                                         }});
            } catch (...) {
                failure = std::current_exception();
            }
            ended = true;
        });
        testing_support::eventually([&] {
            if (ended)
                return true;
            const std::lock_guard lock(mutex);
            try {
                return state == State::running && settled(readFile(log));
            } catch (const std::exception&) {
                return false; // not made yet
            }
        });
        {
            const std::lock_guard lock(mutex);
            if (state == State::running && !ended) {
                state = State::endedByTheTest;
                if (const pid_t pid = childRunning(testing_support::build_paths::kLumaret))
                    ::kill(pid, SIGTERM);
            }
        }
        harness.join();
        if (failure)
            std::rethrow_exception(failure);
        return {state == State::signalledAtTheStep, run.at, run.status, readFile(log)};
    }

    // The start after it, run to its end: what it said.
    std::string nextStart() const {
        platform::SpawnOptions options;
        options.executable = testing_support::build_paths::kAppStoreStart;
        options.arguments = {root().string(), runs().string(), (lumaret_.dir / "Models").string()};
        options.environment = platform::currentEnvironment();
        options.standardOutput = platform::Redirect::file(lumaret_.dir / "next.log");
        options.standardError = platform::Redirect::standardOutput();
        platform::Subprocess start(options);
        const std::optional<platform::ExitStatus> ended = start.waitFor(testing_support::kHangLimit);
        EXPECT_EQ(ended, (platform::ExitStatus{platform::ExitStatus::Reason::exit, 0}));
        return readFile(lumaret_.dir / "next.log");
    }

    testing_support::RunningLumaret lumaret_;
};

// A termination signal delivered at each file step of a start in turn, from the first (as the store is made)
// to the last of its recovery: the start ends in order (status 0) and each recovery is said once, by it or by
// the next start, which finds each recording in History with its audio.
TEST_P(SignalledStart, EndsInOrderAndEachRecoveryIsSaidOnce) {
    const int signal = GetParam();
    int reached = 0;
    std::map<std::string, int> reachedBy; // of folders made, files made anew, other changes
    for (int step = 1;; ++step) {
        SCOPED_TRACE("signalled at step " + std::to_string(step));
        leaveEarlierRun();
        const Signalled start = startSignalledAt(step, signal);
        if (start.reached) {
            ++reached;
            ++reachedBy[start.at.call == testing_support::PathCall::makeFolder     ? "folders made"
                        : start.at.call == testing_support::PathCall::createAfresh ? "files made anew"
                                                                                   : "other changes"];
        }
        EXPECT_TRUE(WIFEXITED(start.status) && WEXITSTATUS(start.status) == 0)
            << (WIFSIGNALED(start.status) ? "ended by signal " + std::to_string(WTERMSIG(start.status))
                                          : "ended with status " + std::to_string(WEXITSTATUS(start.status)))
            << (start.reached ? " at " + start.at.path.string() : std::string()) << "\n"
            << start.said;
        const std::string next = nextStart();
        for (const Recovery& recovery : recoveries_) {
            EXPECT_EQ(recovery_test::timesIn(start.said, line(recovery)) +
                          recovery_test::timesIn(next, line(recovery)),
                      1)
                << recovery.id << "\n--- the signalled start said:\n"
                << start.said << "--- the next start said:\n"
                << next;
            EXPECT_TRUE(std::filesystem::exists(place(recovery.id))) << recovery.id;
        }
        const LibraryState library = LibraryState::decode(readFile(root() / "library.json"));
        EXPECT_EQ(library.history.size(), recoveries_.size());
        if (!start.reached)
            break;
    }
    std::cout << "signal " << signal << " delivered at " << reached << " file steps of a start:";
    for (const auto& [kind, times] : reachedBy)
        std::cout << " " << times << " " << kind << ",";
    std::cout << "\n";
    EXPECT_GT(reached, 0);
}

// A termination signal sent to the process from outside at a step of the program's entry before the watcher
// of the signals exists (Qt looks for its logging rules in the configuration folder as the application is
// made), while the threads that libraries start before main run (OpenBLAS's, with the signal mask they
// started with): it waits for the watcher, and the run ends in order, with status 0.
TEST(SignalBeforeTheWatcher, WaitsForItAndTheRunEndsInOrder) {
    testing_support::RunningLumaret lumaret; // its folders and environment
    const std::filesystem::path beforeTheWatcher = lumaret.dir / "config" / "QtProject" / "qtlogging.ini";
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        pid_t program = 0;
        std::size_t threads = 0;
        const testing_support::RunAtCall run = testing_support::runStoppedAtCall(
            testing_support::build_paths::kLumaret, {}, lumaret.dir / "entry.log", lumaret.dir / "entry.out",
            {testing_support::PathCall::examine},
            [&](const testing_support::FileStep& at) { return at.path == beforeTheWatcher; }, 1,
            {[&](pid_t pid) {
                 program = pid;
                 const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
                 threads = static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks),
                                                                  std::filesystem::directory_iterator()));
                 ::kill(pid, signal); // to the process: whichever thread does not block it takes it
                 return false;
             },
             [&] { return signalTaken(program, signal); }});
        const std::string said = readFile(lumaret.dir / "entry.log");
        ASSERT_TRUE(run.reached) << said;
        EXPECT_GT(threads, 1u) << "the threads started before main run";
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << (WIFSIGNALED(run.status) ? "ended by signal " + std::to_string(WTERMSIG(run.status))
                                        : "ended with status " + std::to_string(WEXITSTATUS(run.status)))
            << "\n"
            << said;
    }
}
INSTANTIATE_TEST_SUITE_P(Termination, SignalledStart, ::testing::Values(SIGTERM));
INSTANTIATE_TEST_SUITE_P(Interruption, SignalledStart, ::testing::Values(SIGINT));

} // namespace
} // namespace vellorquin
