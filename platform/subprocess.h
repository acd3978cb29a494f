#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Child processes started with vfork and exec: an explicit environment, only the standard streams inherited,
// pipes read and written with time-outs, signals that can never reach a recycled process id, a child that is
// always reaped, and one that ends with this program however it ends (killed outright included).
namespace platform {

using Environment = std::map<std::string, std::string>;

// The environment of this process as a map (the first entry wins when a name appears twice).
Environment currentEnvironment();

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the program. The program
// calls it once at start; Subprocess does not depend on it.
void ignoreBrokenPipeSignal();

// What a child's standard stream is connected to.
class Redirect {
public:
    enum class Kind { inherit, null, pipe, file, standardOutput };

    static Redirect inherit() { return Redirect(Kind::inherit, {}); }
    static Redirect null() { return Redirect(Kind::null, {}); }
    // Standard input or output only; the parent reads and writes it through Subprocess.
    static Redirect pipe() { return Redirect(Kind::pipe, {}); }
    // For standard input, the file opened for reading. For an output, a new empty file (mode 0600) that
    // replaces whatever is at the path; a link there is replaced, never followed.
    static Redirect file(std::filesystem::path path) { return Redirect(Kind::file, std::move(path)); }
    // Standard error only: the same open file as standard output, so both streams keep their order (2>&1).
    static Redirect standardOutput() { return Redirect(Kind::standardOutput, {}); }

    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Redirect(Kind kind, std::filesystem::path path) : kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::filesystem::path path_;
};

struct SpawnOptions {
    std::string executable;             // a path; never searched for in PATH
    std::vector<std::string> arguments; // after argv[0], which is the executable
    Environment environment;            // the child's whole environment; nothing else is passed
    std::optional<std::filesystem::path> workingDirectory; // inherited when absent
    Redirect standardInput = Redirect::inherit();
    Redirect standardOutput = Redirect::inherit();
    Redirect standardError = Redirect::inherit();
};

// How a reaped child ended.
struct ExitStatus {
    enum class Reason { exit, uncaughtSignal };

    Reason reason = Reason::exit;
    int status = 0; // the exit code, or the number of the signal that ended the child

    bool succeeded() const { return reason == Reason::exit && status == 0; }
    bool operator==(const ExitStatus&) const = default;
};

enum class IoStatus {
    ok,
    timedOut,
    closed,  // reading: end of file (the child closed its output or exited); writing: the reader has gone
    tooLong, // readLine: more bytes buffered than allowed
};

struct WriteResult {
    IoStatus status = IoStatus::ok;
    std::size_t written = 0; // bytes taken by the pipe, also when the write did not finish
};

struct ReadResult {
    IoStatus status = IoStatus::ok;
    std::string bytes; // readSome: the bytes read; readLine: the line without its line feed
};

// One child process. The constructor opens the redirections and launches the child; the destructor closes
// the pipes, kills a child that still runs and reaps it, so no zombie is left behind.
//
// Threads: terminate(), kill(), tryWait(), waitFor(), wait() and running() may be called from any thread
// at any time. The pipe methods are for one thread at a time; terminate() from another thread makes a
// blocked read see end of file. Nothing else in the program may reap this child (no waitpid(-1, ...)).
class Subprocess {
public:
    // Throws SystemError when a redirection file cannot be opened (nothing is started then) or the launch
    // fails (missing file, not executable, bad format); Error for options that cannot work.
    explicit Subprocess(const SpawnOptions& options);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

    pid_t pid() const { return pid_; }

    // Send SIGTERM or SIGKILL; both do nothing once the child has been reaped.
    void terminate();
    void kill();

    // Reaps the child if it has ended; never blocks.
    std::optional<ExitStatus> tryWait();
    // Waits up to the time-out for the child to end; empty when it still runs.
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
    ExitStatus wait();
    bool running() { return !tryWait().has_value(); }

    // Writes all bytes to the child's standard input, waiting up to the time-out for room in the pipe.
    // A child that has closed its input or exited gives IoStatus::closed, never a signal. Throws Error when
    // standard input is not a pipe or was closed here, SystemError for other failures.
    WriteResult write(std::string_view bytes, std::chrono::milliseconds timeout = kForever);
    // Closes the child's standard input so that it reads end of file.
    void closeStandardInput();

    // Returns the bytes already buffered or, when there are none, what one read of the child's standard
    // output gives within the time-out (at most maxBytes). Throws Error when standard output is not a pipe.
    ReadResult readSome(std::size_t maxBytes, std::chrono::milliseconds timeout);
    // Returns the next line of the child's standard output, without its line feed. A line already
    // buffered is returned even when the time-out is zero. The bound applies to everything buffered after
    // each read: above maxBuffered bytes the result is tooLong and the bytes stay buffered. Bytes after the
    // line stay buffered for the next call; a last line without a line feed is not returned.
    ReadResult readLine(std::size_t maxBuffered, std::chrono::milliseconds timeout);
    // Returns everything the child's standard output gives, buffered bytes first, until the child closes it
    // (ok) or a read waits longer than the time-out (timedOut, with the bytes that came before).
    ReadResult readToEnd(std::chrono::milliseconds timeout);

private:
    std::optional<ExitStatus> reapLocked(bool block);
    void signalLocked(int signal);
    IoStatus readOnce(std::size_t maxBytes, std::optional<std::chrono::steady_clock::time_point> deadline);

    pid_t pid_ = -1;
    int pidFd_ = -1; // -1 where the kernel has no pidfd_open; waiting then polls
    int inputFd_ = -1;
    int outputFd_ = -1;
    std::string pending_;

    std::mutex mutex_; // guards status_ and the pairing of signals with reaping
    std::optional<ExitStatus> status_;
    bool lost_ = false; // reaped by someone else: its id may belong to another process now
};

} // namespace platform
