#include "platform/subprocess.h"

#include "platform/error.h"
#include "platform/file_descriptor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

[[noreturn]] void throwCode(const std::string& operation, int code) {
    throw SystemError(operation + ": " + std::strerror(code), code);
}

// Descriptors meant for the child are kept at 3 or above, so that placing one on 0, 1 or 2 in the child
// can never overwrite another that is still to be placed.
FileDescriptor aboveStandardStreams(FileDescriptor fd) {
    if (fd.get() > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        throwErrno("fcntl");
    return FileDescriptor(moved);
}

FileDescriptor openRedirectFile(const std::filesystem::path& path, bool forOutput) {
    int fd;
    if (forOutput) {
        // Replaced, not truncated in place: a link left at the path is removed rather than written through.
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0)
        throwErrno("Could not open " + path.string());
    return aboveStandardStreams(FileDescriptor(fd));
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throwErrno("fcntl");
}

// The two ends of a new pipe: [0] is read, [1] is write; both close on exec.
std::array<FileDescriptor, 2> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwErrno("pipe2");
    return {aboveStandardStreams(FileDescriptor(fds[0])), aboveStandardStreams(FileDescriptor(fds[1]))};
}

bool hasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

void validate(const SpawnOptions& options) {
    if (options.executable.empty() || hasNul(options.executable))
        throw Error("The program to start has no valid path.");
    for (const auto& argument : options.arguments) {
        if (hasNul(argument))
            throw Error("An argument of " + options.executable + " contains a NUL byte.");
    }
    for (const auto& [name, value] : options.environment) {
        if (name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value))
            throw Error("The environment variable \"" + name + "\" cannot be passed to a child process.");
    }
    using Kind = Redirect::Kind;
    if (options.standardInput.kind() == Kind::standardOutput ||
        options.standardOutput.kind() == Kind::standardOutput)
        throw Error("Only standard error can be sent to standard output.");
    if (options.standardError.kind() == Kind::pipe)
        throw Error(
            "Standard error cannot be a pipe; send it to a file, to standard output or to /dev/null.");
}

// What the child does between vfork and exec, decided in full beforehand: until it execs, the child runs on
// this program's memory and the launching thread's stack, so it only makes system calls.
struct LaunchPlan {
    enum class Stream { inherit, null, descriptor, standardOutput };

    const char* executable = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* directory = nullptr; // null: inherited
    std::array<Stream, 3> streams{Stream::inherit, Stream::inherit, Stream::inherit};
    std::array<int, 3> descriptors{-1, -1, -1}; // for Stream::descriptor, each at 3 or above
    pid_t parent = 0;
    int openLimit = 0;      // descriptors below it are closed where close_range is missing
    volatile int error = 0; // what failed in the child before exec, written by the child
};

[[noreturn]] void failInChild(LaunchPlan& plan) {
    plan.error = errno;
    ::_exit(127);
}

// Not inlined: the child must keep to a frame of its own below the launching thread's, which it shares.
[[noreturn, gnu::noinline]] void becomeChild(LaunchPlan& plan) {
    // Every handler back to its default before any signal is let through: a handler of this program would run
    // on its memory. The launching thread blocks every signal, so the child starts with all of them blocked.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &defaults, nullptr); // SIGKILL, SIGSTOP and the C library's own refuse: harmless
    // The child ends when the thread that started it does, which lives as long as this program.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        failInChild(plan);
    if (::getppid() != plan.parent)
        ::_exit(127); // the program ended before the request took hold
    for (int stream = 0; stream < 3; ++stream) {
        switch (plan.streams[static_cast<std::size_t>(stream)]) {
        case LaunchPlan::Stream::inherit:
            break;
        case LaunchPlan::Stream::null: {
            const int fd = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (fd < 0 || (fd != stream && (::dup2(fd, stream) < 0 || ::close(fd) != 0)))
                failInChild(plan);
            break;
        }
        case LaunchPlan::Stream::descriptor:
            if (::dup2(plan.descriptors[static_cast<std::size_t>(stream)], stream) < 0)
                failInChild(plan);
            break;
        case LaunchPlan::Stream::standardOutput:
            if (::dup2(STDOUT_FILENO, stream) < 0)
                failInChild(plan);
            break;
        }
    }
    // Descriptors other threads opened without O_CLOEXEC must not leak into the child either.
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < plan.openLimit; ++fd)
            ::close(fd);
    }
    if (plan.directory != nullptr && ::chdir(plan.directory) != 0)
        failInChild(plan);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.executable, plan.argv, plan.envp);
    failInChild(plan);
}

// The parent-death signal follows the thread that started a child, not the process: children are started
// by one thread that lives as long as the program, whichever thread asks, so that none ends with a
// short-lived thread. It blocks every signal, which its children thus start with.
class Launcher {
public:
    // The launcher of this process; a process made by fork() gets one of its own.
    static Launcher& ofThisProcess() {
        // Never destroyed: its thread must outlive every child, to the end of the program.
        static std::atomic<Launcher*> current{nullptr};
        static std::mutex making;
        Launcher* launcher = current.load();
        if (launcher != nullptr && launcher->process_ == ::getpid())
            return *launcher;
        std::lock_guard lock(making);
        launcher = current.load();
        if (launcher == nullptr || launcher->process_ != ::getpid()) {
            launcher = new Launcher;
            current.store(launcher);
        }
        return *launcher;
    }

    // The child's process id, or -1 with plan.error set.
    pid_t launch(LaunchPlan& plan) {
        std::lock_guard caller(callers_);
        std::unique_lock lock(mutex_);
        pending_ = &plan;
        launched_.reset();
        changed_.notify_all();
        changed_.wait(lock, [this] { return launched_.has_value(); });
        return *launched_;
    }

private:
    Launcher() {
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return pending_ != nullptr; });
            LaunchPlan& plan = *std::exchange(pending_, nullptr);
            plan.parent = ::getpid();
            plan.error = 0;
            const pid_t pid = ::vfork(); // this thread waits until the child has exec'd or ended
            if (pid == 0)
                becomeChild(plan);
            if (pid < 0)
                plan.error = errno;
            if (plan.error != 0 && pid > 0)
                ::waitpid(pid, nullptr, 0); // it ended before exec: reaped here, never seen by a Subprocess
            launched_ = plan.error != 0 ? -1 : pid;
            changed_.notify_all();
        }
    }

    const pid_t process_ = ::getpid();
    std::mutex callers_; // one launch at a time
    std::mutex mutex_;
    std::condition_variable changed_;
    LaunchPlan* pending_ = nullptr;
    std::optional<pid_t> launched_;
};

// Blocks SIGPIPE in the calling thread for the length of one write and takes back the signal a write to a
// closed pipe raises, so the program survives whether or not it ignores SIGPIPE.
class BrokenPipeGuard {
public:
    BrokenPipeGuard() {
        ::sigemptyset(&pipeSet_);
        ::sigaddset(&pipeSet_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &previousMask_);
        sigset_t pending;
        ::sigpending(&pending);
        alreadyPending_ = ::sigismember(&pending, SIGPIPE) == 1;
    }
    ~BrokenPipeGuard() { ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr); }
    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

    // After EPIPE: the write raised SIGPIPE for this thread; take it unless one was waiting before.
    void discardRaisedSignal() {
        if (alreadyPending_)
            return;
        const timespec zero{};
        while (::sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t pipeSet_;
    sigset_t previousMask_;
    bool alreadyPending_ = false;
};

// Milliseconds left until the deadline for poll(2), rounded up; -1 waits without end.
int pollTimeout(std::optional<Clock::time_point> deadline) {
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

std::optional<Clock::time_point> deadlineAfter(std::chrono::milliseconds timeout) {
    if (timeout == Subprocess::kForever)
        return std::nullopt;
    return Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
}

bool expired(std::optional<Clock::time_point> deadline) {
    return deadline && Clock::now() >= *deadline;
}

// Waits for the events or the deadline; false when the deadline passed first.
bool pollOne(int fd, short events, std::optional<Clock::time_point> deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, pollTimeout(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            throwErrno("poll");
        if (rc == 0)
            return false;
        if (entry.revents & POLLNVAL)
            throwCode("poll", EBADF);
        return true;
    }
}

ExitStatus decode(int waitStatus) {
    if (WIFSIGNALED(waitStatus))
        return {ExitStatus::Reason::uncaughtSignal, WTERMSIG(waitStatus)};
    return {ExitStatus::Reason::exit, WEXITSTATUS(waitStatus)};
}

} // namespace

Environment currentEnvironment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

void ignoreBrokenPipeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGPIPE, &action, nullptr) != 0)
        throwErrno("sigaction");
}

Subprocess::Subprocess(const SpawnOptions& options) {
    validate(options);
    using Kind = Redirect::Kind;

    // Files first: when one cannot be opened, nothing is started.
    std::array<FileDescriptor, 3> childEnds;
    FileDescriptor parentInput;
    FileDescriptor parentOutput;
    const std::array<const Redirect*, 3> redirects{&options.standardInput, &options.standardOutput,
                                                   &options.standardError};
    for (int stream = 0; stream < 3; ++stream) {
        if (redirects[stream]->kind() == Kind::file)
            childEnds[stream] = openRedirectFile(redirects[stream]->path(), stream != STDIN_FILENO);
    }
    if (options.standardInput.kind() == Kind::pipe) {
        auto ends = makePipe();
        childEnds[STDIN_FILENO] = std::move(ends[0]);
        parentInput = std::move(ends[1]);
        setNonBlocking(parentInput.get());
    }
    if (options.standardOutput.kind() == Kind::pipe) {
        auto ends = makePipe();
        childEnds[STDOUT_FILENO] = std::move(ends[1]);
        parentOutput = std::move(ends[0]);
        setNonBlocking(parentOutput.get());
    }

    LaunchPlan plan;
    for (int stream = 0; stream < 3; ++stream) {
        const auto index = static_cast<std::size_t>(stream);
        switch (redirects[index]->kind()) {
        case Kind::inherit:
            break;
        case Kind::null:
            plan.streams[index] = LaunchPlan::Stream::null;
            break;
        case Kind::pipe:
        case Kind::file:
            plan.streams[index] = LaunchPlan::Stream::descriptor;
            plan.descriptors[index] = childEnds[index].get();
            break;
        case Kind::standardOutput:
            plan.streams[index] = LaunchPlan::Stream::standardOutput;
            break;
        }
    }
    const std::string directory = options.workingDirectory ? options.workingDirectory->string() : "";
    if (options.workingDirectory)
        plan.directory = directory.c_str();

    std::vector<std::string> environment;
    environment.reserve(options.environment.size());
    for (const auto& [name, value] : options.environment)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string executable = options.executable;
    std::vector<std::string> arguments = options.arguments;
    std::vector<char*> argv{executable.data()};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    plan.executable = executable.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    rlimit limit{};
    plan.openLimit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX))
                         : 65536;

    const pid_t pid = Launcher::ofThisProcess().launch(plan);
    if (pid < 0)
        throwCode("Could not start " + options.executable, plan.error);

    pid_ = pid;
    inputFd_ = parentInput.release();
    outputFd_ = parentOutput.release();
    // A zombie keeps its id, so the child cannot be gone yet; failure means a kernel without pidfds. The
    // system call is made directly: the C library's header for it lacks C++ linkage.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

Subprocess::~Subprocess() {
    closeFd(inputFd_);
    closeFd(outputFd_);
    {
        std::lock_guard lock(mutex_);
        try {
            if (!status_ && !lost_) {
                signalLocked(SIGKILL);
                reapLocked(true);
            }
        } catch (...) { // a destructor cannot report; the child was signalled already
        }
    }
    closeFd(pidFd_);
}

void Subprocess::signalLocked(int signal) {
    // Until the child is reaped its id stays taken (at worst by its zombie), so it cannot name another
    // process; after reaping nothing is sent.
    if (status_ || lost_)
        return;
    ::kill(pid_, signal);
}

void Subprocess::terminate() {
    std::lock_guard lock(mutex_);
    signalLocked(SIGTERM);
}

void Subprocess::kill() {
    std::lock_guard lock(mutex_);
    signalLocked(SIGKILL);
}

std::optional<ExitStatus> Subprocess::reapLocked(bool block) {
    if (status_)
        return status_;
    if (lost_)
        throwCode("Could not wait for process " + std::to_string(pid_), ECHILD);
    int waitStatus = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &waitStatus, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return std::nullopt;
    if (rc < 0) {
        // Someone else reaped it (a waitpid(-1) elsewhere, or SIGCHLD ignored): never signal that id again.
        const int code = errno;
        if (code == ECHILD)
            lost_ = true;
        throwCode("Could not wait for process " + std::to_string(pid_), code);
    }
    status_ = decode(waitStatus);
    return status_;
}

std::optional<ExitStatus> Subprocess::tryWait() {
    std::lock_guard lock(mutex_);
    return reapLocked(false);
}

std::optional<ExitStatus> Subprocess::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        if (auto status = tryWait())
            return status;
        if (expired(deadline))
            return std::nullopt;
        if (pidFd_ >= 0) {
            // The pidfd becomes readable when the child ends; the reaping itself happens under the lock.
            pollOne(pidFd_, POLLIN, deadline);
        } else {
            auto slice = std::chrono::milliseconds(10);
            if (deadline)
                slice =
                    std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
            std::this_thread::sleep_for(slice);
        }
    }
}

ExitStatus Subprocess::wait() {
    return *waitFor(kForever);
}

WriteResult Subprocess::write(std::string_view bytes, std::chrono::milliseconds timeout) {
    if (inputFd_ < 0)
        throw Error("The child's standard input is not an open pipe.");
    const auto deadline = deadlineAfter(timeout);
    BrokenPipeGuard guard;
    WriteResult result;
    while (result.written < bytes.size()) {
        const ssize_t n = ::write(inputFd_, bytes.data() + result.written, bytes.size() - result.written);
        if (n > 0) {
            result.written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE) {
            guard.discardRaisedSignal();
            result.status = IoStatus::closed;
            return result;
        }
        if (n < 0 && errno != EAGAIN)
            throwErrno("write");
        // The pipe is full. POLLERR (the reader has gone) also wakes the poll; the next write says EPIPE.
        if (expired(deadline) || !pollOne(inputFd_, POLLOUT, deadline)) {
            result.status = IoStatus::timedOut;
            return result;
        }
    }
    return result;
}

void Subprocess::closeStandardInput() {
    closeFd(inputFd_);
}

IoStatus Subprocess::readOnce(std::size_t maxBytes,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (outputFd_ < 0)
        throw Error("The child's standard output is not an open pipe.");
    char buffer[65536];
    const std::size_t wanted = std::min(maxBytes, sizeof buffer);
    for (;;) {
        const ssize_t n = ::read(outputFd_, buffer, wanted);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
            return IoStatus::ok;
        }
        if (n == 0)
            return IoStatus::closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            throwErrno("read");
        if (expired(deadline) || !pollOne(outputFd_, POLLIN, deadline))
            return IoStatus::timedOut;
    }
}

ReadResult Subprocess::readSome(std::size_t maxBytes, std::chrono::milliseconds timeout) {
    if (maxBytes == 0)
        return {};
    if (pending_.empty()) {
        const IoStatus status = readOnce(maxBytes, deadlineAfter(timeout));
        if (status != IoStatus::ok)
            return {status, {}};
    }
    const std::size_t count = std::min(maxBytes, pending_.size());
    ReadResult result{IoStatus::ok, pending_.substr(0, count)};
    pending_.erase(0, count);
    return result;
}

ReadResult Subprocess::readLine(std::size_t maxBuffered, std::chrono::milliseconds timeout) {
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            ReadResult result{IoStatus::ok, pending_.substr(0, end)};
            pending_.erase(0, end + 1);
            return result;
        }
        const IoStatus status = readOnce(SIZE_MAX, deadline);
        if (status != IoStatus::ok)
            return {status, {}};
        if (pending_.size() > maxBuffered)
            return {IoStatus::tooLong, {}};
    }
}

ReadResult Subprocess::readToEnd(std::chrono::milliseconds timeout) {
    for (;;) {
        const IoStatus status = readOnce(SIZE_MAX, deadlineAfter(timeout));
        if (status != IoStatus::ok)
            return {status == IoStatus::closed ? IoStatus::ok : status, std::exchange(pending_, {})};
    }
}

} // namespace platform
