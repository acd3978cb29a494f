#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/subprocess.h"
#include "testing/build_paths.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using std::chrono::milliseconds;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

SpawnOptions shell(const std::string& script, std::vector<std::string> extra = {}) {
    SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    return options;
}

SpawnOptions piped(SpawnOptions options) {
    options.standardInput = Redirect::pipe();
    options.standardOutput = Redirect::pipe();
    options.standardError = Redirect::null();
    return options;
}

SpawnOptions cat() {
    return piped(shell("exec cat"));
}

// True while this process has any child, running or a zombie (nothing is reaped by asking).
bool hasChildren() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool reapedById(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

// The signal's disposition and this thread's mask for it, restored at the end of the scope.
class ScopedSignal {
public:
    ScopedSignal(int signal, void (*handler)(int), bool blocked) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &previousAction_);
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, signal);
        ::pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, &previousMask_);
    }
    ~ScopedSignal() {
        ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        ::sigaction(signal_, &previousAction_, nullptr);
    }

private:
    int signal_;
    struct sigaction previousAction_ {};
    sigset_t previousMask_{};
};

TEST(Subprocess, ReportsExitCodesAndSignals) {
    struct Case {
        const char* script;
        ExitStatus expected;
    };
    const Case cases[] = {
        {"exit 0", {ExitStatus::Reason::exit, 0}},
        {"exit 3", {ExitStatus::Reason::exit, 3}},
        {"exit 255", {ExitStatus::Reason::exit, 255}},
        {"kill -KILL $$", {ExitStatus::Reason::uncaughtSignal, SIGKILL}},
        {"kill -TERM $$", {ExitStatus::Reason::uncaughtSignal, SIGTERM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Subprocess child(shell(c.script));
        const ExitStatus status = child.wait();
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(status.succeeded(), c.expected.status == 0);
        EXPECT_EQ(child.tryWait(), c.expected) << "the status stays available after reaping";
        EXPECT_TRUE(reapedById(child.pid()));
    }
}

TEST(Subprocess, LaunchFailuresNameTheCauseAndStartNothing) {
    TempDir dir;
    writeFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "not-executable").c_str(), 0600);
    struct Case {
        std::string executable;
        int code;
    };
    const Case cases[] = {
        {(dir / "missing").string(), ENOENT},
        {(dir / "not-executable").string(), EACCES},
        {dir.path().string(), EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        SpawnOptions options;
        options.executable = c.executable;
        try {
            Subprocess child(options);
            ADD_FAILURE() << "started";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_NE(std::string(error.what()).find(c.executable), std::string::npos) << error.what();
        }
        EXPECT_FALSE(hasChildren());
    }
}

TEST(Subprocess, ChildGetsExactlyTheGivenEnvironmentAndArguments) {
    TempDir dir;
    testing_support::ScopedEnv parentOnly("LUMARET_PARENT_ONLY", "leak");
    SpawnOptions options;
    options.executable = "/usr/bin/env";
    options.environment = {{"A", "1"}, {"B", "two words"}, {"EMPTY", ""}, {"EQ", "x=y"}};
    options.standardOutput = Redirect::file(dir / "env.txt");
    Subprocess(options).wait();
    EXPECT_EQ(readFile(dir / "env.txt"), "A=1\nB=two words\nEMPTY=\nEQ=x=y\n");

    // No shell expansion and no dropped empty argument on the way.
    auto printer = shell("printf '%s|' \"$0\" \"$@\"", {"zero", "a b", "", "*", "$HOME"});
    printer.standardOutput = Redirect::file(dir / "args.txt");
    Subprocess(printer).wait();
    EXPECT_EQ(readFile(dir / "args.txt"), "zero|a b||*|$HOME|");
}

TEST(Subprocess, RunsInTheGivenOrInheritedDirectory) {
    TempDir dir;
    SpawnOptions options;
    options.executable = "/bin/pwd";
    options.standardOutput = Redirect::file(dir / "inherited.txt");
    Subprocess(options).wait();
    EXPECT_EQ(readFile(dir / "inherited.txt"), std::filesystem::current_path().string() + "\n");

    options.workingDirectory = dir.path();
    options.standardOutput = Redirect::file(dir / "given.txt");
    Subprocess(options).wait();
    EXPECT_EQ(readFile(dir / "given.txt"), std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Subprocess, ChildInheritsOnlyItsStandardStreams) {
    TempDir dir;
    // Descriptors without O_CLOEXEC, as another thread or library might leave them.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_EQ(::dup2(stray, 200), 200);
    const std::string listing = "ls /proc/$$/fd";

    auto toFile = shell(listing);
    toFile.standardInput = Redirect::null();
    toFile.standardOutput = Redirect::file(dir / "fds.txt");
    toFile.standardError = Redirect::standardOutput();
    Subprocess(toFile).wait();
    EXPECT_EQ(readFile(dir / "fds.txt"), "0\n1\n2\n");

    // Pipes are made here, and another child's parent ends are open meanwhile; only this child's own ends
    // may reach it.
    Subprocess other(piped(shell("exec cat")));
    Subprocess withPipes(piped(shell(listing)));
    std::string lines;
    for (ReadResult line; (line = withPipes.readLine(4096, Subprocess::kForever)).status == IoStatus::ok;)
        lines += line.bytes + "\n";
    EXPECT_EQ(lines, "0\n1\n2\n");
    ::close(stray);
    ::close(200);
}

TEST(Subprocess, ChildStartsWithDefaultSignalHandlingWhateverTheParentDoes) {
    TempDir dir;
    ScopedSignal pipe(SIGPIPE, SIG_DFL, false);
    ignoreBrokenPipeSignal();
    ScopedSignal user(SIGUSR1, SIG_DFL, true);
    // grep reads its own status: a shell in between blocks signals of its own around each fork.
    SpawnOptions options;
    options.executable = "/bin/grep";
    options.arguments = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
    options.standardOutput = Redirect::file(dir / "signals.txt");
    Subprocess(options).wait();
    // Hexadecimal masks where bit n-1 stands for signal n.
    unsigned long long blocked = ~0ull;
    unsigned long long ignored = ~0ull;
    ASSERT_EQ(
        std::sscanf(readFile(dir / "signals.txt").c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored),
        2);
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "a child that writes to a closed pipe must still end";
}

TEST(Subprocess, OutputFileTakesBothStreamsInOrderAndReplacesTheOldOne) {
    TempDir dir;
    const auto log = dir / "process.log";
    writeFile(log, "an older and much longer log that must disappear entirely\n");
    auto options = shell("echo out; echo err >&2; echo out again");
    options.standardOutput = Redirect::file(log);
    options.standardError = Redirect::standardOutput();
    Subprocess(options).wait();
    EXPECT_EQ(readFile(log), "out\nerr\nout again\n");
    EXPECT_EQ(testing_support::fileMode(log), 0600u);
}

TEST(Subprocess, OutputFileReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    writeFile(dir / "target", "keep\n");
    std::filesystem::create_symlink(dir / "target", dir / "process.log");
    auto options = shell("echo new");
    options.standardOutput = Redirect::file(dir / "process.log");
    Subprocess(options).wait();
    EXPECT_EQ(readFile(dir / "target"), "keep\n");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "process.log"));
    EXPECT_EQ(readFile(dir / "process.log"), "new\n");
}

TEST(Subprocess, UnopenableOutputFileStartsNothing) {
    TempDir dir;
    auto options = shell("touch '" + (dir / "started").string() + "'");
    options.standardOutput = Redirect::file(dir / "missing-folder" / "process.log");
    try {
        Subprocess child(options);
        ADD_FAILURE() << "started";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("missing-folder/process.log"), std::string::npos);
    }
    EXPECT_FALSE(hasChildren());
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST(Subprocess, NullInputReadsEndOfFileAndInputFileIsRead) {
    TempDir dir;
    auto options = shell("read line; echo \"$?:$line\"");
    options.standardInput = Redirect::null();
    options.standardOutput = Redirect::file(dir / "null.txt");
    Subprocess(options).wait();
    EXPECT_EQ(readFile(dir / "null.txt"), "1:\n");

    writeFile(dir / "input.txt", "from a file\n");
    options.standardInput = Redirect::file(dir / "input.txt");
    options.standardOutput = Redirect::file(dir / "file.txt");
    Subprocess(options).wait();
    EXPECT_EQ(readFile(dir / "file.txt"), "0:from a file\n");
    EXPECT_EQ(readFile(dir / "input.txt"), "from a file\n");
}

TEST(Subprocess, InvalidOptionsAreRefusedBeforeAnythingStarts) {
    struct Case {
        const char* name;
        SpawnOptions options;
    };
    std::vector<Case> cases;
    cases.push_back({"standard error as a pipe", shell("exit 0")});
    cases.back().options.standardError = Redirect::pipe();
    cases.push_back({"standard output to itself", shell("exit 0")});
    cases.back().options.standardOutput = Redirect::standardOutput();
    cases.push_back({"name with =", shell("exit 0")});
    cases.back().options.environment["A=B"] = "1";
    cases.push_back({"empty name", shell("exit 0")});
    cases.back().options.environment[""] = "1";
    cases.push_back({"NUL in an argument", shell(std::string("exit 0\0x", 8))});
    cases.push_back({"no executable", SpawnOptions{}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Subprocess child(c.options), Error);
        EXPECT_FALSE(hasChildren());
    }
}

TEST(Subprocess, EchoesLinesThroughCat) {
    Subprocess child(cat());
    EXPECT_EQ(child.write("hello\nworld\n").status, IoStatus::ok);
    auto first = child.readLine(1024, Subprocess::kForever);
    EXPECT_EQ(first.status, IoStatus::ok);
    EXPECT_EQ(first.bytes, "hello");
    EXPECT_EQ(child.readLine(1024, Subprocess::kForever).bytes, "world");
    child.closeStandardInput();
    EXPECT_EQ(child.readLine(1024, Subprocess::kForever).status, IoStatus::closed);
    EXPECT_EQ(child.wait(), (ExitStatus{ExitStatus::Reason::exit, 0}));
}

TEST(Subprocess, AssemblesLinesSplitAcrossReadsAndKeepsTheRest) {
    Subprocess child(cat());
    child.write("par");
    EXPECT_EQ(child.readLine(1024, milliseconds(50)).status, IoStatus::timedOut);
    child.write("tial\nne");
    EXPECT_EQ(child.readLine(1024, Subprocess::kForever).bytes, "partial");
    EXPECT_EQ(child.readLine(1024, milliseconds(50)).status, IoStatus::timedOut);
    child.write("xt\n");
    EXPECT_EQ(child.readLine(1024, Subprocess::kForever).bytes, "next");

    // Two lines in one read: the second is already buffered and comes without waiting.
    child.write("a\nb\n");
    EXPECT_EQ(child.readLine(1024, Subprocess::kForever).bytes, "a");
    const auto second = child.readLine(1024, milliseconds(0));
    EXPECT_EQ(second.status, IoStatus::ok);
    EXPECT_EQ(second.bytes, "b");

    child.write("raw bytes");
    const auto some = child.readSome(3, Subprocess::kForever);
    EXPECT_EQ(some.status, IoStatus::ok);
    EXPECT_EQ(some.bytes, std::string("raw bytes").substr(0, some.bytes.size()));
    EXPECT_LE(some.bytes.size(), 3u);
}

TEST(Subprocess, ReadsToTheEndOfOutputOrUntilAReadWaitsTooLong) {
    // Output in two pieces, the last without a line feed.
    Subprocess finished(piped(shell("printf 'one\\n'; sleep 0.1; printf two")));
    const auto whole = finished.readToEnd(Subprocess::kForever);
    EXPECT_EQ(whole.status, IoStatus::ok);
    EXPECT_EQ(whole.bytes, "one\ntwo");

    // Output that stays open: what came, after what a line read left buffered.
    Subprocess open(cat());
    open.write("a\nbc");
    EXPECT_EQ(open.readLine(1024, Subprocess::kForever).bytes, "a");
    const auto part = open.readToEnd(milliseconds(100));
    EXPECT_EQ(part.status, IoStatus::timedOut);
    EXPECT_EQ(part.bytes, "bc");
}

TEST(Subprocess, LineBoundCountsEverythingBufferedAfterARead) {
    struct Case {
        std::string sent;
        std::size_t bound;
        IoStatus expected;
    };
    const Case cases[] = {
        {"1234567\n", 8, IoStatus::ok},
        {"12345678\n", 9, IoStatus::ok},
        {"12345678\n", 8, IoStatus::tooLong}, // the line feed counts too, as the buffer is checked first
        {"123456789", 8, IoStatus::tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        Subprocess child(cat());
        child.write(c.sent);
        const auto line = child.readLine(c.bound, Subprocess::kForever);
        EXPECT_EQ(line.status, c.expected);
        if (c.expected == IoStatus::ok) {
            EXPECT_EQ(line.bytes + "\n", c.sent);
        }
    }
}

TEST(Subprocess, ChildThatExitsEarlyGivesEndOfFileAndBrokenPipeWithoutASignal) {
    // SIGPIPE at its default action and deliverable: a signal raised by a write would end this test.
    ScopedSignal pipe(SIGPIPE, SIG_DFL, false);
    Subprocess child(piped(shell("echo bye")));
    EXPECT_EQ(child.readLine(1024, Subprocess::kForever).bytes, "bye");
    EXPECT_EQ(child.readLine(1024, Subprocess::kForever).status, IoStatus::closed);
    EXPECT_EQ(child.readSome(16, milliseconds(0)).status, IoStatus::closed);
    EXPECT_TRUE(child.wait().succeeded());

    const std::string frame(1 << 20, 'x');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = child.write(frame);
        EXPECT_EQ(result.status, IoStatus::closed);
        EXPECT_EQ(result.written, 0u);
    }
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
}

TEST(Subprocess, WritesLargeFramesWholeAndStopsWaitingAtItsTimeOut) {
    TempDir dir;
    auto copier = shell("exec cat");
    copier.standardInput = Redirect::pipe();
    copier.standardOutput = Redirect::file(dir / "copy.bin");
    std::string frame(3 << 20, '\0');
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<char>(i * 7 % 251);
    {
        Subprocess child(copier);
        const auto result = child.write(frame);
        EXPECT_EQ(result.status, IoStatus::ok);
        EXPECT_EQ(result.written, frame.size());
        child.closeStandardInput();
        EXPECT_TRUE(child.wait().succeeded());
    }
    EXPECT_EQ(readFile(dir / "copy.bin"), frame);

    // A child that never reads: the pipe fills and the write gives up, keeping count of what went in.
    Subprocess sleeper(piped(shell("exec sleep infinity")));
    const auto result = sleeper.write(frame, milliseconds(50));
    EXPECT_EQ(result.status, IoStatus::timedOut);
    EXPECT_GT(result.written, 0u);
    EXPECT_LT(result.written, frame.size());
    EXPECT_EQ(sleeper.readLine(1024, milliseconds(0)).status, IoStatus::timedOut);
}

TEST(Subprocess, ChildIgnoringTerminateIsKilledAndNeverSignalledAfterReaping) {
    Subprocess child(piped(shell("trap '' TERM; echo ready; exec sleep infinity")));
    ASSERT_EQ(child.readLine(1024, Subprocess::kForever).bytes, "ready");
    child.terminate();
    EXPECT_EQ(child.waitFor(milliseconds(100)), std::nullopt);
    EXPECT_TRUE(child.running());
    child.kill();
    const ExitStatus killed{ExitStatus::Reason::uncaughtSignal, SIGKILL};
    EXPECT_EQ(child.wait(), killed);
    EXPECT_TRUE(reapedById(child.pid()));
    child.terminate();
    child.kill();
    EXPECT_FALSE(child.running());
    EXPECT_EQ(child.waitFor(milliseconds(0)), killed);
}

TEST(Subprocess, WaitInAnotherThreadSeesTheTerminate) {
    Subprocess child(shell("exec sleep infinity"));
    EXPECT_EQ(child.waitFor(milliseconds(20)), std::nullopt);
    ExitStatus seen;
    std::thread waiter([&] { seen = child.wait(); });
    child.terminate();
    waiter.join();
    EXPECT_EQ(seen, (ExitStatus{ExitStatus::Reason::uncaughtSignal, SIGTERM}));
}

TEST(Subprocess, DestroyingARunningChildKillsAndReapsIt) {
    const char* scripts[] = {"echo ready; exec sleep infinity",
                             "trap '' TERM; echo ready; exec sleep infinity"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        pid_t pid;
        {
            Subprocess child(piped(shell(script)));
            pid = child.pid();
            ASSERT_EQ(child.readLine(1024, Subprocess::kForever).bytes, "ready");
        }
        EXPECT_TRUE(reapedById(pid));
        EXPECT_FALSE(hasChildren());
    }
}

// The probe starts a child from a thread that ends at once (and checks that the child outlives that thread),
// then is killed outright, so that it can clean up nothing: its child, which would not end by itself, ends.
TEST(Subprocess, ChildEndsWithItsParentKilledOutright) {
    SpawnOptions options;
    options.executable = testing_support::build_paths::kLifetimeProbe;
    options.arguments = {"child"};
    options.environment = currentEnvironment();
    options.standardInput = Redirect::pipe();
    options.standardOutput = Redirect::pipe();
    Subprocess probe(options);
    const ReadResult line = probe.readLine(64, testing_support::kHangLimit);
    ASSERT_EQ(line.status, IoStatus::ok) << "the probe's child ended with the thread that started it";
    // The probe is alive, so its child cannot have been reaped: the id is still the child's.
    const FileDescriptor child(static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(line.bytes), 0)));
    ASSERT_GE(child.get(), 0) << line.bytes;

    probe.kill();
    probe.wait();
    pollfd ended{child.get(), POLLIN, 0};
    if (::poll(&ended, 1, static_cast<int>(testing_support::kHangLimit.count())) != 1) {
        ADD_FAILURE() << "the child outlived its parent";
        ::syscall(SYS_pidfd_send_signal, child.get(), SIGKILL, nullptr, 0);
    }
}

TEST(Subprocess, CurrentEnvironmentKeepsValuesWithEqualsSigns) {
    testing_support::ScopedEnv variable("LUMARET_SUBPROCESS_TEST", "a=b=c");
    const Environment environment = currentEnvironment();
    ASSERT_TRUE(environment.contains("LUMARET_SUBPROCESS_TEST"));
    EXPECT_EQ(environment.at("LUMARET_SUBPROCESS_TEST"), "a=b=c");
}

} // namespace
} // namespace platform
