// The real program's quit taking longer than its 15-second deadline, on the private X session of
// testing/with-x11-display: a save of the library held at its last step by the kill harness for as long as
// the test needs (the start saves the library once, dropping the audio that retention no longer keeps).
// Control+Q waits for it however long it takes, the window saying what for, with no control that starts a
// recording, and then quits; a termination signal gives up at the deadline and says what it leaves. Later
// starts given a command link and a file meanwhile wait for the quitting instance to end and go on as the
// instance; later starts whose instance is stopped end by themselves, or by a signal, and the instance opens
// what they handed it once it goes on.
#include "platform/json.h"
#include "platform/x11/x11_window_system.h"
#include "testing/accessible_elements.h"
#include "testing/killed_at_call.h"
#include "testing/running_lumaret.h"
#include "testing/x11_test_support.h"

#include <X11/keysym.h>
#include <atomic>
#include <csignal>
#include <ctime>
#include <exception>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::readFile;

constexpr auto kDeadline = std::chrono::seconds(15); // TerminationCoordinator::kDeadline
constexpr const char* kWaiting =
    "Lumaret: the running instance is quitting; this start goes on once it has ended.";
constexpr const char* kWaitingForTheAnswer =
    "Lumaret: the running instance has not answered yet; this start waits for it, 30 seconds at most.";

// Whether the program `pid` shows an element of that name; when `enabled` is given, also whether it is in
// that state.
bool shows(pid_t pid, std::string_view name, std::optional<bool> enabled = std::nullopt) {
    bool found = false;
    testing_support::forEachAccessibleElement(pid, [&](AtspiAccessible* element, std::string_view named) {
        if (!found && named == name &&
            (!enabled || testing_support::hasState(element, ATSPI_STATE_ENABLED) == *enabled))
            found = true;
    });
    return found;
}

bool alive(pid_t pid) {
    try {
        return readFile("/proc/" + std::to_string(pid) + "/status").find("\nState:\tZ") == std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

class ProgramQuit : public ::testing::Test {
protected:
    ProgramQuit() { atspi_init(); }
    ~ProgramQuit() override {
        letGo = true;
        if (harness_.joinable())
            harness_.join();
    }

    std::filesystem::path root() const { return lumaret.dir / "data" / "Vellorquin"; }

    // A library with one dictation two months old whose audio retention no longer keeps: the start saves the
    // library without it.
    void leaveAnOldRecording() const {
        const std::filesystem::path recording =
            root() / "Recordings" / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav";
        std::filesystem::create_directories(recording.parent_path());
        for (const auto& folder : {root(), recording.parent_path()})
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        testing_support::writeFile(recording, "RIFF");
        constexpr double kReferenceDate = 978'307'200; // 2001-01-01 in Unix time
        const double twoMonthsAgo = static_cast<double>(std::time(nullptr)) - kReferenceDate - 60 * 86'400.0;
        const platform::Json entry = {{"id", "2B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F"},
                                      {"date", twoMonthsAgo},
                                      {"title", "Old dictation"},
                                      {"raw", "Send the report."},
                                      {"text", "Send the report."},
                                      {"mode", "Dictation"},
                                      {"duration", 1.0},
                                      {"audioPath", recording.string()},
                                      {"isMeeting", false}};
        testing_support::writeFile(root() / "library.json",
                                   platform::writeJson({{"history", platform::Json::array({entry})}}));
        std::filesystem::permissions(root() / "library.json", std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_write);
    }
    bool oldAudioDropped() const {
        const platform::Json library = platform::parseJson(readFile(root() / "library.json"));
        return !library.at("history").at(0).contains("audioPath");
    }

    // Starts the program with its save of the library held at the rename that puts it in place, until letGo;
    // its process id once the save is held and its window has the keyboard. With `file` another file's save
    // instead (the lists of recordings, which the start saves first, listing the old recording as leaving).
    pid_t startWithTheSaveHeld(const std::string& file = "library.json") {
        pid_ = 0;
        ended_ = false;
        letGo = false;
        harness_ = std::thread([this, file] {
            try {
                run_ = testing_support::runStoppedAtCall(
                    testing_support::build_paths::kLumaret, {}, lumaret.dir / "quitting.log",
                    lumaret.dir / "quitting.out", {testing_support::PathCall::renameTo},
                    [this, &file](const testing_support::FileStep& at) { return at.path == root() / file; },
                    1,
                    {[this](pid_t held) {
                         pid_ = held;
                         return false;
                     },
                     [this] { return letGo.load(); }});
            } catch (...) {
                failure_ = std::current_exception();
            }
            ended_ = true;
        });
        const bool held = eventually([&] { return pid_ != 0 || ended_; });
        const pid_t pid = pid_;
        if (!held || pid == 0) {
            ADD_FAILURE() << "the save was never held; Lumaret said:\n" << said();
            return 0;
        }
        if (!eventually([&] {
                const auto active = windows.frontApplication();
                return active && active->pid == pid;
            }))
            ADD_FAILURE() << "Lumaret's window never became the active one; Lumaret said:\n" << said();
        return pid;
    }
    // Lets the held save go; how the program ended.
    testing_support::RunAtCall ended() {
        letGo = true;
        harness_.join();
        if (failure_)
            std::rethrow_exception(failure_);
        return run_;
    }
    std::string said() const {
        try {
            return readFile(lumaret.dir / "quitting.log");
        } catch (const std::exception&) {
            return {};
        }
    }

    // A later start given `arguments`, with its own standard error.
    std::unique_ptr<platform::Subprocess> laterStart(const std::string& name,
                                                     std::vector<std::string> arguments) {
        platform::SpawnOptions options;
        options.executable = testing_support::build_paths::kLumaret;
        options.arguments = std::move(arguments);
        options.environment = platform::currentEnvironment();
        options.standardOutput = platform::Redirect::file(lumaret.dir / (name + ".log"));
        options.standardError = platform::Redirect::standardOutput();
        return std::make_unique<platform::Subprocess>(options);
    }
    std::string saidBy(const std::string& name) const { return readFile(lumaret.dir / (name + ".log")); }

    testing_support::RunningLumaret lumaret;
    platform::X11WindowSystem windows;
    testing_support::FakeUser user;
    std::atomic<bool> letGo{false};

private:
    std::thread harness_;
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> ended_{false};
    testing_support::RunAtCall run_;
    std::exception_ptr failure_;
};

// Control+Q while the save is held: past the deadline the program still runs, its window says what the quit
// waits for and offers no Start recording; a later start given a command link and one given a file meanwhile
// say that they wait. Once the save goes, the program quits with status 0 and the change is on the disk; one
// of the later starts goes on as the instance, and the other hands its arguments to it: both are asked about.
TEST_F(ProgramQuit, ControlQWaitsForTheWorkPastTheDeadlineAndLaterStartsGoOnAsTheInstance) {
    leaveAnOldRecording();
    const pid_t quitting = startWithTheSaveHeld();
    ASSERT_NE(quitting, 0);
    user.press({XK_Control_L}, XK_q);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return shows(quitting, "Quitting once your changes are saved\u2026"); }))
        << "the window never said what the quit waits for; Lumaret said:\n"
        << said();
    EXPECT_TRUE(shows(quitting, "Start recording", false)) << "Start recording is not offered";
    EXPECT_FALSE(shows(quitting, "Start recording", true));

    const auto link = laterStart("link", {"vellorquin://start"});
    const std::filesystem::path file = lumaret.dir / "Interview.wav";
    testing_support::writeFile(file, "RIFF");
    const auto opened = laterStart("file", {file.string()});
    for (const std::string name : {"link", "file"})
        EXPECT_TRUE(eventually([&] { return saidBy(name).find(kWaiting) != std::string::npos; }))
            << "the later start given the " << name << " said:\n"
            << saidBy(name);

    // The deadline passes: the quit the user asked for goes on waiting, and so do the later starts.
    ASSERT_TRUE(eventually(
        [&] { return std::chrono::steady_clock::now() > asked + kDeadline + 1s || !alive(quitting); }));
    EXPECT_TRUE(alive(quitting)) << "Lumaret said:\n" << said();
    EXPECT_TRUE(shows(quitting, "Quitting once your changes are saved\u2026"));
    EXPECT_FALSE(link->waitFor(0ms).has_value());
    EXPECT_FALSE(opened->waitFor(0ms).has_value());

    const testing_support::RunAtCall run = ended();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "Lumaret said:\n" << said();
    EXPECT_TRUE(oldAudioDropped()) << "the held save is on the disk";
    EXPECT_EQ(said().find("Quitting before the quit's work has ended"), std::string::npos) << said();

    // One of them is the instance now, and the other handed its arguments to it.
    platform::Subprocess* instance = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (platform::Subprocess* start : {link.get(), opened.get()})
            if (const auto status = start->waitFor(0ms)) {
                EXPECT_EQ(*status, (platform::ExitStatus{platform::ExitStatus::Reason::exit, 0}));
                instance = start == link.get() ? opened.get() : link.get();
            }
        return instance != nullptr;
    })) << "the link's start said:\n"
        << saidBy("link") << "the file's start said:\n"
        << saidBy("file");
    EXPECT_TRUE(eventually([&] { return shows(instance->pid(), "Allow this external app command?"); }))
        << "the link was not taken";
    EXPECT_TRUE(eventually([&] { return shows(instance->pid(), "Transcribe this incoming recording?"); }))
        << "the file was not taken";
    instance->terminate();
    EXPECT_EQ(instance->waitFor(testing_support::kHangLimit),
              (platform::ExitStatus{platform::ExitStatus::Reason::exit, 0}));
}

// SIGTERM while the save is held: at the deadline the quit gives up and says why and what it leaves (the save
// under way), and the program ends: with status 0 once the save is let go in time, else by the signal's own
// deadline, which it says too, with the change lost as said. A later start given meanwhile waits for it; one
// sent SIGTERM while it waits ends at once, saying that nothing was opened.
TEST_F(ProgramQuit, ATerminationSignalGivesUpAtTheDeadlineSayingWhatItLeaves) {
    leaveAnOldRecording();
    const pid_t quitting = startWithTheSaveHeld();
    ASSERT_NE(quitting, 0);
    ASSERT_EQ(::kill(quitting, SIGTERM), 0);
    const auto link = laterStart("link", {"vellorquin://start"});
    // A later start told to end while it waits ends in order, saying that nothing was opened.
    const auto stopped = laterStart("stopped", {"vellorquin://start"});
    ASSERT_TRUE(eventually([&] { return saidBy("stopped").find(kWaiting) != std::string::npos; }))
        << saidBy("stopped");
    stopped->terminate();
    EXPECT_EQ(stopped->waitFor(testing_support::kHangLimit),
              (platform::ExitStatus{platform::ExitStatus::Reason::exit, 0}));
    EXPECT_NE(saidBy("stopped").find(
                  "Lumaret: stopped waiting for the running instance to end; nothing was opened.\n"),
              std::string::npos)
        << saidBy("stopped");
    const std::string gaveUp =
        "Lumaret: Quitting before the quit's work has ended (its deadline passed).\n"
        "Lumaret: Quitting while your latest changes are being saved; they are lost if "
        "that save fails or Lumaret is ended before it is done.\n";
    ASSERT_TRUE(eventually([&] { return said().find(gaveUp) != std::string::npos || !alive(quitting); }));
    EXPECT_NE(said().find(gaveUp), std::string::npos) << said();
    EXPECT_NE(saidBy("link").find(kWaiting), std::string::npos) << saidBy("link");

    const testing_support::RunAtCall run = ended();
    const bool endedInTime = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    const bool endedBySignal = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM &&
                               said().find("The quit did not end within its deadline after a termination "
                                           "signal.\n") != std::string::npos;
    EXPECT_TRUE(endedInTime || endedBySignal) << "Lumaret said:\n" << said();
    if (endedInTime) {
        EXPECT_TRUE(oldAudioDropped()) << "the save was let go in time";
    }

    EXPECT_TRUE(eventually([&] { return shows(link->pid(), "Allow this external app command?"); }))
        << "the link's start said:\n"
        << saidBy("link");
    link->terminate();
    EXPECT_EQ(link->waitFor(testing_support::kHangLimit),
              (platform::ExitStatus{platform::ExitStatus::Reason::exit, 0}));
}

// A running instance that does not answer, its main thread stopped (SIGSTOP): later starts given a command
// link, a file and nothing hand it their arguments and say that they wait for its answer. One ends by itself
// at its limit, another when sent SIGTERM, the last when sent SIGINT; each says that its arguments were
// handed to the instance, which may still open them, and opens nothing of its own. Once the instance goes on,
// it opens the link and the file.
TEST_F(ProgramQuit, LaterStartsEndWhenTheInstanceDoesNotAnswerSayingItHasTheirArguments) {
    lumaret.start();
    const pid_t instance = lumaret.pid();
    ASSERT_TRUE(eventually([&] {
        const auto active = windows.frontApplication();
        return active && active->pid == instance;
    })) << "Lumaret's window never became the active one; Lumaret said:\n"
        << lumaret.log();
    ASSERT_EQ(::kill(instance, SIGSTOP), 0);
    struct GoesOn { // whatever fails, so that it can be ended
        pid_t pid;
        ~GoesOn() { ::kill(pid, SIGCONT); }
    } goesOn{instance};

    const std::filesystem::path file = lumaret.dir / "Interview.wav";
    testing_support::writeFile(file, "RIFF");
    struct Start {
        const char* name;
        std::vector<std::string> arguments;
        int signal; // 0: it ends by itself
        int status;
        const char* says;
        const char* opened; // what the instance shows for the arguments once it goes on
        std::unique_ptr<platform::Subprocess> process = {};
    };
    constexpr const char* kHandedOver =
        "this start's arguments were handed to it, and it may still open them.";
    Start starts[] = {
        {"link",
         {"vellorquin://start"},
         0,
         1,
         "Lumaret: the running instance has not answered within 30 seconds; ",
         "Allow this external app command?"},
        {"file",
         {file.string()},
         SIGTERM,
         0,
         "Lumaret: stopped waiting for the running instance's answer; ",
         "Transcribe this incoming recording?"},
        {"nothing", {}, SIGINT, 0, "Lumaret: stopped waiting for the running instance's answer; ", nullptr},
    };
    for (Start& start : starts)
        start.process = laterStart(start.name, start.arguments);
    for (Start& start : starts) {
        SCOPED_TRACE(start.name);
        ASSERT_TRUE(eventually([&] {
            return saidBy(start.name).find(kWaitingForTheAnswer) != std::string::npos;
        })) << saidBy(start.name);
        if (start.signal != 0) {
            ASSERT_EQ(::kill(start.process->pid(), start.signal), 0);
        }
    }
    for (Start& start : starts) {
        SCOPED_TRACE(start.name);
        EXPECT_EQ(start.process->waitFor(testing_support::kHangLimit),
                  (platform::ExitStatus{platform::ExitStatus::Reason::exit, start.status}))
            << "it ends by itself; it said:\n"
            << saidBy(start.name);
        EXPECT_NE(saidBy(start.name).find(std::string(start.says) + kHandedOver), std::string::npos)
            << saidBy(start.name);
    }

    ASSERT_EQ(::kill(instance, SIGCONT), 0);
    for (const Start& start : starts) {
        if (start.opened) {
            EXPECT_TRUE(eventually([&] { return shows(instance, start.opened); }))
                << "the " << start.name << " was not opened; Lumaret said:\n"
                << lumaret.log();
        }
    }
}

// The lists of recordings are written off the main thread: with their write held (the start's, listing the
// old recording as leaving before the save that drops it, which waits for it), the window answers. A quit the
// user asked for waits for the write; a further Control+Q asks whether to quit now, saying what that leaves,
// and Quit Now ends the program, saying the same on standard error, also while the writes never end. A
// termination signal gives up at its deadline saying it, before the signal's own deadline ends the program.
// Either way the old recording stays, with its entry: the save that drops it never landed.
TEST_F(ProgramQuit, WithTheRecordingListsHeldTheWindowAnswersAndEveryQuitSaysWhatItLeaves) {
    const std::string lists =
        "Lumaret: Quitting while the list of recordings on their way into storage and out of it is being "
        "saved; "
        "should Lumaret be ended before that is done, the next start finishes their way by the list on the "
        "disk, and no recording is lost.\n";
    const std::string changes =
        "Lumaret: Quitting while your latest changes are being saved; they are lost if "
        "that save fails or Lumaret is ended before it is done.\n";
    for (const bool quitNow : {true, false}) {
        SCOPED_TRACE(quitNow ? "Control+Q, then Quit Now" : "SIGTERM");
        leaveAnOldRecording();
        const pid_t quitting = startWithTheSaveHeld("recording-storage.json");
        ASSERT_NE(quitting, 0);
        EXPECT_TRUE(eventually([&] { return shows(quitting, "Start recording", true); }))
            << "the window does not answer; Lumaret said:\n"
            << said();
        std::string why = "its deadline passed";
        if (quitNow) {
            why = "Quit Now was chosen";
            user.press({XK_Control_L}, XK_q);
            ASSERT_TRUE(eventually([&] {
                return shows(quitting, "Quitting once your changes are saved\u2026");
            })) << said();
            user.press({XK_Control_L}, XK_q);
            ASSERT_TRUE(eventually([&] { return shows(quitting, "Quit Now"); })) << said();
            EXPECT_TRUE(alive(quitting)) << "asked, not quit yet";
            ASSERT_TRUE(eventually([&] { return testing_support::pressButton(quitting, "Quit Now"); }));
        } else {
            ASSERT_EQ(::kill(quitting, SIGTERM), 0);
        }
        // Ended while the writes are still held: by the bound of Quit Now, or by the signal's own deadline.
        ASSERT_TRUE(eventually([&] { return !alive(quitting); })) << said();
        const testing_support::RunAtCall run = ended();
        EXPECT_NE(said().find("Lumaret: Quitting before the quit's work has ended (" + why + ").\n" +
                              changes + lists),
                  std::string::npos)
            << said();
        if (quitNow)
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1 &&
                        said().find("Lumaret: Ended before its last saves were done, as Quit Now asked.\n") !=
                            std::string::npos)
                << said();
        else
            EXPECT_TRUE(
                WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM &&
                said().find("The quit did not end within its deadline after a termination signal.\n") !=
                    std::string::npos)
                << said();
        EXPECT_FALSE(oldAudioDropped()) << "the save that drops it waited for the lists";
        EXPECT_TRUE(
            std::filesystem::exists(root() / "Recordings" / "1B1C4E1F-0D52-4C55-9E8D-1B2A3C4D5E6F.wav"));
    }
}

} // namespace
