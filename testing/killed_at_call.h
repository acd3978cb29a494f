#pragma once

#include "testing/eventually.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// A program killed with SIGKILL at one file operation, as a crash, an out-of-memory kill or a power cut would
// end it there: the first call that names a path (an unlink, a rename to it) is stopped before it runs, in
// any of the program's threads, and the program killed. Or held there while the test acts (sends a
// termination signal, changes a file) and then let run, its other calls running meanwhile. Or refused there
// with an error of the test's choice, as a full disk or a failing device would refuse it, for as long as the
// test says. The calls are watched through a seccomp filter that hands them to this process (user
// notification), so nothing else of the program is slowed down.
namespace testing_support {

// The calls that name a path, by the argument that holds it (the new name of a rename or a link); the later
// ones also by a descriptor, whose path is read from /proc: `examine` (stat and its kin, fstat included),
// `chmod` (fchmod included), and the calls on an open file: its reads, writes and flushes to the disk. An
// open names the file it opens, whatever for; `writeInPlace` only an open for writing of a file that the call
// does not make afresh (without O_EXCL): a write into a file that is there already, or may be;
// `createAfresh` only an open that makes its file anew or fails (O_CREAT with O_EXCL). `makeFolder`: a mkdir.
// `any` is every call of the system that names a file or a folder, by a path or by a descriptor
// (kEveryFileCall): for a test that finds the steps of the program from the program, a step added later (a
// folder made, a file of a new kind) included, rather than from a list of kinds.
enum class PathCall {
    unlink,
    renameTo,
    linkTo,
    open,
    writeInPlace,
    read,
    write,
    flush,
    examine,
    chmod,
    createAfresh,
    makeFolder,
    any
};

// A call of the program that names a path: the path as the call names it, and made absolute against the
// folder it is relative to (the working folder, or the open folder the call names it in). Of a call that
// names a descriptor, the path it was opened by, in both. A call that names two (a rename, a link, a copy)
// is named by its second, the one it makes or writes; `paths` holds every one it names, absolute, and
// `system` the call's name ("mkdirat").
struct FileStep {
    PathCall call = PathCall::unlink;
    std::filesystem::path named;
    std::filesystem::path path;
    std::vector<std::filesystem::path> paths = {};
    std::string system = {};
    // Whether the call may change what it names (write, make, remove, rename, link, set its permissions,
    // owner, times or attributes, or open it to write or to make it); a look or a read does not.
    bool changes = false;
};

struct KilledRun {
    bool killed = false; // it reached the call and was killed there; else it ended on its own
    int status = 0;      // as waitpid gives it
    FileStep at;         // the call it was killed at
};

struct RunAtCall {
    bool reached = false; // it reached the call
    int status = 0;       // as waitpid gives it
    FileStep at;          // the call it reached
    int chosenAfter = 0;  // the calls chosen like it that came once it was let go
};

namespace killed_at_call_detail {

struct Watched {
    PathCall call;
    long number;
    int pathArgument;   // -1: the call names a descriptor instead
    int folderArgument; // the open folder a relative path is named in; -1: the working folder
    int descriptorArgument = -1;
    const char* system = "";
    // A first place that the call names as well, before the one above (the old name of a rename): a path in a
    // folder, or a descriptor when its path argument is -1; none when both are -1.
    int firstPathArgument = -1;
    int firstFolderArgument = -1;
    int firstDescriptorArgument = -1;
};

// Every call of the system (x86-64) that names a file or a folder, by a path or an open descriptor: what a
// program can do to a file, whichever it does. Calls that name only the process's own descriptors as numbers
// (dup, the polls) or nothing on a disk are not among them.
inline std::vector<Watched> everyFileCall() {
    constexpr PathCall any = PathCall::any;
    // A call naming one path (relative to `folder`, -1: the working folder), or one descriptor.
    const auto path = [](long number, const char* name, int argument, int folder = -1) {
        return Watched{any, number, argument, folder, -1, name};
    };
    const auto descriptor = [](long number, const char* name, int argument = 0) {
        return Watched{any, number, -1, -1, argument, name};
    };
    // A call naming two paths: the first, then the second (which names the step).
    const auto twoPaths = [](long number, const char* name, int first, int firstFolder, int second,
                             int secondFolder) {
        return Watched{any, number, second, secondFolder, -1, name, first, firstFolder, -1};
    };
    // A call naming two descriptors: what it reads, then what it writes.
    const auto twoDescriptors = [](long number, const char* name, int first, int second) {
        return Watched{any, number, -1, -1, second, name, -1, -1, first};
    };
    return {
        path(SYS_open, "open", 0),
        path(SYS_creat, "creat", 0),
        path(SYS_openat, "openat", 1, 0),
        path(SYS_openat2, "openat2", 1, 0),
        path(SYS_stat, "stat", 0),
        path(SYS_lstat, "lstat", 0),
        path(SYS_newfstatat, "newfstatat", 1, 0),
        path(SYS_statx, "statx", 1, 0),
        path(SYS_statfs, "statfs", 0),
        path(SYS_access, "access", 0),
        path(SYS_faccessat, "faccessat", 1, 0),
        path(SYS_faccessat2, "faccessat2", 1, 0),
        path(SYS_readlink, "readlink", 0),
        path(SYS_readlinkat, "readlinkat", 1, 0),
        path(SYS_mkdir, "mkdir", 0),
        path(SYS_mkdirat, "mkdirat", 1, 0),
        path(SYS_mknod, "mknod", 0),
        path(SYS_mknodat, "mknodat", 1, 0),
        path(SYS_rmdir, "rmdir", 0),
        path(SYS_unlink, "unlink", 0),
        path(SYS_unlinkat, "unlinkat", 1, 0),
        path(SYS_symlink, "symlink", 1),
        path(SYS_symlinkat, "symlinkat", 2, 1),
        twoPaths(SYS_rename, "rename", 0, -1, 1, -1),
        twoPaths(SYS_renameat, "renameat", 1, 0, 3, 2),
        twoPaths(SYS_renameat2, "renameat2", 1, 0, 3, 2),
        twoPaths(SYS_link, "link", 0, -1, 1, -1),
        twoPaths(SYS_linkat, "linkat", 1, 0, 3, 2),
        path(SYS_chmod, "chmod", 0),
        path(SYS_fchmodat, "fchmodat", 1, 0),
        path(SYS_chown, "chown", 0),
        path(SYS_lchown, "lchown", 0),
        path(SYS_fchownat, "fchownat", 1, 0),
        path(SYS_truncate, "truncate", 0),
        path(SYS_utime, "utime", 0),
        path(SYS_utimes, "utimes", 0),
        path(SYS_futimesat, "futimesat", 1, 0),
        path(SYS_utimensat, "utimensat", 1, 0),
        path(SYS_setxattr, "setxattr", 0),
        path(SYS_lsetxattr, "lsetxattr", 0),
        path(SYS_getxattr, "getxattr", 0),
        path(SYS_lgetxattr, "lgetxattr", 0),
        path(SYS_listxattr, "listxattr", 0),
        path(SYS_llistxattr, "llistxattr", 0),
        path(SYS_removexattr, "removexattr", 0),
        path(SYS_lremovexattr, "lremovexattr", 0),
        path(SYS_inotify_add_watch, "inotify_add_watch", 1),
        path(SYS_name_to_handle_at, "name_to_handle_at", 1, 0),
        descriptor(SYS_read, "read"),
        descriptor(SYS_pread64, "pread64"),
        descriptor(SYS_readv, "readv"),
        descriptor(SYS_preadv, "preadv"),
        descriptor(SYS_preadv2, "preadv2"),
        descriptor(SYS_write, "write"),
        descriptor(SYS_pwrite64, "pwrite64"),
        descriptor(SYS_writev, "writev"),
        descriptor(SYS_pwritev, "pwritev"),
        descriptor(SYS_pwritev2, "pwritev2"),
        descriptor(SYS_lseek, "lseek"),
        descriptor(SYS_fstat, "fstat"),
        descriptor(SYS_fstatfs, "fstatfs"),
        descriptor(SYS_fsync, "fsync"),
        descriptor(SYS_fdatasync, "fdatasync"),
        descriptor(SYS_sync_file_range, "sync_file_range"),
        descriptor(SYS_syncfs, "syncfs"),
        descriptor(SYS_fchmod, "fchmod"),
        descriptor(SYS_fchown, "fchown"),
        descriptor(SYS_ftruncate, "ftruncate"),
        descriptor(SYS_fallocate, "fallocate"),
        descriptor(SYS_fadvise64, "fadvise64"),
        descriptor(SYS_readahead, "readahead"),
        descriptor(SYS_flock, "flock"),
        descriptor(SYS_fcntl, "fcntl"),
        descriptor(SYS_ioctl, "ioctl"),
        descriptor(SYS_getdents, "getdents"),
        descriptor(SYS_getdents64, "getdents64"),
        descriptor(SYS_fchdir, "fchdir"),
        descriptor(SYS_fsetxattr, "fsetxattr"),
        descriptor(SYS_fgetxattr, "fgetxattr"),
        descriptor(SYS_flistxattr, "flistxattr"),
        descriptor(SYS_fremovexattr, "fremovexattr"),
        descriptor(SYS_mmap, "mmap", 4),
        descriptor(SYS_close, "close"),
        twoDescriptors(SYS_copy_file_range, "copy_file_range", 0, 2),
        twoDescriptors(SYS_sendfile, "sendfile", 1, 0),
        twoDescriptors(SYS_splice, "splice", 0, 2),
    };
}

inline std::vector<Watched> watched(PathCall call) {
    switch (call) {
    case PathCall::unlink:
        return {{call, SYS_unlink, 0, -1}, {call, SYS_unlinkat, 1, 0}};
    case PathCall::renameTo:
        return {{call, SYS_rename, 1, -1}, {call, SYS_renameat, 3, 2}, {call, SYS_renameat2, 3, 2}};
    case PathCall::linkTo:
        return {{call, SYS_link, 1, -1}, {call, SYS_linkat, 3, 2}};
    case PathCall::open:
    case PathCall::writeInPlace:
    case PathCall::createAfresh:
        return {{call, SYS_open, 0, -1}, {call, SYS_openat, 1, 0}, {call, SYS_creat, 0, -1}};
    case PathCall::makeFolder:
        return {{call, SYS_mkdir, 0, -1}, {call, SYS_mkdirat, 1, 0}};
    case PathCall::read:
        return {{call, SYS_read, -1, -1, 0}, {call, SYS_pread64, -1, -1, 0}};
    case PathCall::write:
        return {{call, SYS_write, -1, -1, 0}, {call, SYS_pwrite64, -1, -1, 0}, {call, SYS_writev, -1, -1, 0}};
    case PathCall::flush:
        return {{call, SYS_fsync, -1, -1, 0},
                {call, SYS_fdatasync, -1, -1, 0},
                {call, SYS_sync_file_range, -1, -1, 0}};
    case PathCall::examine: // an empty path names the folder descriptor itself (AT_EMPTY_PATH: fstat)
        return {{call, SYS_stat, 0, -1},
                {call, SYS_lstat, 0, -1},
                {call, SYS_newfstatat, 1, 0},
                {call, SYS_statx, 1, 0},
                {call, SYS_fstat, -1, -1, 0}};
    case PathCall::chmod:
        return {{call, SYS_chmod, 0, -1}, {call, SYS_fchmodat, 1, 0}, {call, SYS_fchmod, -1, -1, 0}};
    case PathCall::any:
        return everyFileCall();
    }
    return {};
}

// Whether a call may change what it names (see FileStep::changes). An openat2 names its flags through memory
// of the caller's: counted as changing.
inline bool changesWhatItNames(const seccomp_data& call, std::string_view system) {
    if (call.nr == SYS_open || call.nr == SYS_openat) {
        const auto flags = static_cast<int>(call.args[call.nr == SYS_open ? 1 : 2]);
        return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
    }
    static constexpr std::string_view kChanging[] = {
        "openat2",   "creat",     "mkdir",     "mkdirat",   "mknod",        "mknodat",
        "rmdir",     "unlink",    "unlinkat",  "symlink",   "symlinkat",    "rename",
        "renameat",  "renameat2", "link",      "linkat",    "chmod",        "fchmodat",
        "chown",     "lchown",    "fchownat",  "truncate",  "utime",        "utimes",
        "futimesat", "utimensat", "setxattr",  "lsetxattr", "removexattr",  "lremovexattr",
        "write",     "pwrite64",  "writev",    "pwritev",   "pwritev2",     "fchmod",
        "fchown",    "ftruncate", "fallocate", "fsetxattr", "fremovexattr", "copy_file_range",
        "sendfile",  "splice"};
    return std::ranges::find(kChanging, system) != std::end(kChanging);
}

// Whether an open call writes into a file it does not make afresh: opened for writing without O_EXCL (creat
// truncates whatever is there), and not an unnamed O_TMPFILE.
inline bool writesInPlace(const seccomp_data& call) {
    if (call.nr == SYS_creat)
        return true;
    const auto flags = static_cast<int>(call.args[call.nr == SYS_open ? 1 : 2]);
    return (flags & O_ACCMODE) != O_RDONLY && (flags & O_EXCL) == 0 && (flags & O_TMPFILE) != O_TMPFILE;
}

// Whether an open call makes its file anew, failing where one is there already (creat never does).
inline bool createsAfresh(const seccomp_data& call) {
    if (call.nr == SYS_creat)
        return false;
    const auto flags = static_cast<int>(call.args[call.nr == SYS_open ? 1 : 2]);
    return (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
}

// The folder that a relative path of the process `pid` is named in: its working folder, or the folder open
// as `folder`. Also the path of any file the process has open as `folder`.
inline std::filesystem::path folderOf(pid_t pid, std::optional<int> folder) {
    const std::string link = "/proc/" + std::to_string(pid) +
                             (folder && *folder != AT_FDCWD ? "/fd/" + std::to_string(*folder) : "/cwd");
    std::error_code error;
    return std::filesystem::read_symlink(link, error);
}

// The text at `address` in the process `pid`, up to PATH_MAX bytes; none when it cannot be read.
inline std::optional<std::string> textAt(pid_t pid, unsigned long long address) {
    const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text(4096, '\0');
    const ssize_t read = ::pread(fd, text.data(), text.size(), static_cast<off_t>(address));
    ::close(fd);
    if (read <= 0)
        return std::nullopt;
    text.resize(std::strlen(text.c_str()));
    return text;
}

// One byte with room for one descriptor beside it: how the child hands its seccomp listener over. Built on
// the stack, so the child may build one between fork and exec.
struct DescriptorMessage {
    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete; // the message points into itself
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;

    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

} // namespace killed_at_call_detail

// What to do at the call: `atCall` is given the program's process id while the call waits; it answers true to
// kill the program there (the call never runs). Otherwise the call waits until `letGo` answers true (asked
// about ten times a second, the program's other watched calls running meanwhile), and then runs.
// With an `error` (an errno value) the call fails with it instead, neither asked nor held, and so does every
// later call that `chosen` picks while `failing` answers true (asked at each: the test says how long). With
// `pretend` they are answered as done (0) without running, as a file system answers a change it does not
// keep (a chmod on exFAT).
struct AtCall {
    std::function<bool(pid_t program)> atCall;
    std::function<bool()> letGo;
    int error = 0;
    std::function<bool()> failing = {};
    // Given the program's process id as soon as it runs, for a test that acts on it before the call.
    std::function<void(pid_t program)> started = {};
    bool pretend = false;
};

namespace killed_at_call_detail {

// runStoppedAtCall, in a child of this process that becomes the program with `becomeProgram`, which never
// returns. With `systemCall`, only the calls of `kinds` of that name are watched.
inline RunAtCall runWatched(const std::function<void()>& becomeProgram, const std::filesystem::path& log,
                            const std::optional<std::filesystem::path>& output,
                            const std::vector<PathCall>& kinds,
                            const std::function<bool(const FileStep&)>& chosen, int occurrence,
                            const AtCall& what, const std::optional<std::string>& systemCall = std::nullopt) {
    std::vector<Watched> calls;
    for (const PathCall kind : kinds)
        for (const Watched& call : watched(kind))
            if (!systemCall || call.system == *systemCall)
                calls.push_back(call);
    // The filter: every watched call goes to the listener, everything else runs.
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const Watched& watchedCall : calls) {
        filter.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(watchedCall.number), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program_filter{static_cast<unsigned short>(filter.size()), filter.data()};

    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int outputFd =
        output ? ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : STDOUT_FILENO;
    // The log and the output are this process's to close on every road, a failure to prepare the run too.
    const auto closeOutputs = [logFd, outputFd] {
        if (logFd >= 0)
            ::close(logFd);
        if (outputFd >= 0 && outputFd != STDOUT_FILENO)
            ::close(outputFd);
    };
    int channel[2];
    if (logFd < 0 || outputFd < 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        const int code = errno;
        closeOutputs();
        throw std::runtime_error(std::string("cannot prepare the run: ") + std::strerror(code));
    }

    std::fflush(nullptr); // what this process has written is not written again by the child
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec, unless the child runs on as this process.
        ::dup2(logFd, STDERR_FILENO);
        if (outputFd != STDOUT_FILENO)
            ::dup2(outputFd, STDOUT_FILENO);
        const long listener = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                                  ? ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                              SECCOMP_FILTER_FLAG_NEW_LISTENER, &program_filter)
                                  : -1;
        if (listener < 0)
            ::_exit(126);
        DescriptorMessage sent;
        cmsghdr* rights = CMSG_FIRSTHDR(&sent.message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        const int listenerFd = static_cast<int>(listener);
        std::memcpy(CMSG_DATA(rights), &listenerFd, sizeof(int));
        if (::sendmsg(channel[1], &sent.message, 0) != 1)
            ::_exit(126);
        ::close(listenerFd);
        becomeProgram();
        ::_exit(127);
    }
    const int forkError = errno;
    closeOutputs();
    if (child > 0 && what.started)
        what.started(child);
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        throw std::runtime_error(std::string("cannot start the run: ") + std::strerror(forkError));
    }

    DescriptorMessage received;
    int listener = -1;
    if (::recvmsg(channel[0], &received.message, 0) == 1 && CMSG_FIRSTHDR(&received.message) != nullptr)
        std::memcpy(&listener, CMSG_DATA(CMSG_FIRSTHDR(&received.message)), sizeof(int));
    ::close(channel[0]);

    const auto answer = [&listener](std::uint64_t id) {
        seccomp_notif_resp response{};
        response.id = id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    };
    const auto refuse = [&listener, &what](std::uint64_t id) {
        seccomp_notif_resp response{};
        response.id = id;
        response.error = -what.error;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    };
    RunAtCall run;
    std::optional<std::uint64_t> held; // the call that waits for `letGo`
    bool letGo = false;                // the held call was let go: the chosen calls after it are counted
    bool refusing = false;             // the chosen call was refused: the later ones are, while `failing`
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (listener >= 0) {
        if (held && what.letGo()) {
            answer(*held);
            held.reset();
            letGo = true;
        }
        pollfd waiting{listener, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::close(listener);
            ::waitpid(child, &run.status, 0);
            throw std::runtime_error("the run did not end");
        }
        if (ready <= 0)
            continue;
        if ((waiting.revents & POLLIN) == 0)
            break; // the program has ended: no call can come any more
        seccomp_notif request{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
            continue; // its caller ended meanwhile
        std::optional<FileStep> step;
        for (const Watched& watchedCall : calls) {
            if (request.data.nr != watchedCall.number ||
                (watchedCall.call == PathCall::writeInPlace && !writesInPlace(request.data)) ||
                (watchedCall.call == PathCall::createAfresh && !createsAfresh(request.data)))
                continue;
            const auto caller = static_cast<pid_t>(request.pid);
            const auto argument = [&request](int index) {
                return request.data.args[static_cast<std::size_t>(index)];
            };
            // The place an argument names: as named, and absolute. None when it cannot be read.
            const auto placeOf = [&](int pathArgument, int folderArgument, int descriptorArgument)
                -> std::optional<std::pair<std::filesystem::path, std::filesystem::path>> {
                if (pathArgument < 0) {
                    const std::filesystem::path path =
                        folderOf(caller, static_cast<int>(argument(descriptorArgument)));
                    if (path.empty())
                        return std::nullopt;
                    return std::pair(path, path);
                }
                const std::optional<std::string> named = textAt(caller, argument(pathArgument));
                if (!named)
                    return std::nullopt;
                std::filesystem::path path = *named;
                if (path.is_relative()) {
                    const std::optional<int> folder =
                        folderArgument < 0 ? std::nullopt
                                           : std::optional(static_cast<int>(argument(folderArgument)));
                    path = named->empty() ? folderOf(caller, folder)
                                          : (folderOf(caller, folder) / *named).lexically_normal();
                }
                return std::pair(std::filesystem::path(*named), path);
            };
            const auto place =
                placeOf(watchedCall.pathArgument, watchedCall.folderArgument, watchedCall.descriptorArgument);
            if (!place)
                break;
            step = FileStep{watchedCall.call,   place->first,
                            place->second,      {},
                            watchedCall.system, changesWhatItNames(request.data, watchedCall.system)};
            if (watchedCall.firstPathArgument >= 0 || watchedCall.firstDescriptorArgument >= 0) {
                if (const auto first = placeOf(watchedCall.firstPathArgument, watchedCall.firstFolderArgument,
                                               watchedCall.firstDescriptorArgument))
                    step->paths.push_back(first->second);
            }
            step->paths.push_back(step->path);
        }
        const bool picked = step && chosen(*step);
        if (picked && letGo)
            ++run.chosenAfter;
        if (picked && refusing) {
            refusing = what.failing && what.failing();
            if (refusing) {
                refuse(request.id);
                continue;
            }
        }
        if (picked && --occurrence == 0 &&
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &request.id) == 0) {
            run.reached = true;
            run.at = *step;
            if (what.error != 0 || what.pretend) {
                refuse(request.id);
                refusing = true;
                continue;
            }
            if (what.atCall(child)) {
                ::kill(child, SIGKILL); // the call never runs
                break;
            }
            held = request.id;
            continue;
        }
        answer(request.id);
    }
    if (listener >= 0)
        ::close(listener);
    ::waitpid(child, &run.status, 0);
    return run;
}

} // namespace killed_at_call_detail

// Runs `program` with `arguments` (the environment and the working folder are this process's), its standard
// error into `log` and, when given, its standard output into `output`, and does `what` at the
// `occurrence`th call (1: the first) of the `kinds` that `chosen` picks (asked once for each call of those
// kinds, in order). Whether the call was reached, which it was, how many calls `chosen` picked once it was
// let go, and how the program ended.
inline RunAtCall runStoppedAtCall(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::filesystem::path& log,
                                  const std::optional<std::filesystem::path>& output,
                                  const std::vector<PathCall>& kinds,
                                  const std::function<bool(const FileStep&)>& chosen, int occurrence,
                                  const AtCall& what) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv)
        args.push_back(argument.data());
    args.push_back(nullptr);
    return killed_at_call_detail::runWatched([&args] { ::execv(args[0], args.data()); }, log, output, kinds,
                                             chosen, occurrence, what);
}

// The same for `program` run in a child of this process, as it is (forked, not started anew): the test's own
// code, with everything the test has made so far; the status it returns is the child's exit status. This
// process must hold no lock that the child takes: no other thread of it may be at work. With `systemCall`,
// only the calls of `kinds` of that name are watched ("openat", of `any`): a call found among them all,
// refused or held alone, without the cost of watching the others.
inline RunAtCall runStoppedAtCall(const std::function<int()>& program, const std::filesystem::path& log,
                                  const std::optional<std::filesystem::path>& output,
                                  const std::vector<PathCall>& kinds,
                                  const std::function<bool(const FileStep&)>& chosen, int occurrence,
                                  const AtCall& what,
                                  const std::optional<std::string>& systemCall = std::nullopt) {
    return killed_at_call_detail::runWatched(
        [&program] {
            const int status = program();
            std::fflush(nullptr);
            ::_exit(status);
        },
        log, output, kinds, chosen, occurrence, what, systemCall);
}

// Runs `program` with `arguments` (the environment and the working folder are this process's), its standard
// error into `log`, and kills it at the `occurrence`th call (1: the first) of the `kinds` that `chosen`
// picks.
inline KilledRun runKilledAtStep(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& log, const std::vector<PathCall>& kinds,
                                 const std::function<bool(const FileStep&)>& chosen, int occurrence) {
    const RunAtCall run = runStoppedAtCall(program, arguments, log, std::nullopt, kinds, chosen, occurrence,
                                           {[](pid_t) { return true; }, [] { return true; }});
    return {run.reached && WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL, run.status, run.at};
}

// Kills the program at the `occurrence`th `call` (1: the first) whose path, as the call names it, is `path`.
inline KilledRun runKilledAtCall(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& log, PathCall call,
                                 const std::filesystem::path& path, int occurrence = 1) {
    return runKilledAtStep(
        program, arguments, log, {call}, [&path](const FileStep& step) { return step.named == path; },
        occurrence);
}

// Runs `program` with `arguments`, its standard error into `log` and its standard output into `output`, and
// holds the `occurrence`th `call` whose path `matches`: `atCall` is given the program's process id, and the
// call runs once `letGo` answers true. The program ends on its own.
inline RunAtCall runHeldAtCall(const std::string& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& log, const std::filesystem::path& output,
                               PathCall call,
                               const std::function<bool(const std::filesystem::path&)>& matches,
                               int occurrence, const std::function<void(pid_t program)>& atCall,
                               const std::function<bool()>& letGo) {
    return runStoppedAtCall(program, arguments, log, output, {call},
                            [&matches](const FileStep& step) { return matches(step.named); }, occurrence,
                            {[&atCall](pid_t held) {
                                 atCall(held);
                                 return false;
                             },
                             letGo});
}

// Whether `signal` waits to be taken by the process `pid`, by the process or by one of its threads; false
// once the process has ended.
inline bool signalPending(pid_t pid, int signal) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
    const auto pendingIn = [bit](const std::filesystem::path& status, const std::string& field) {
        std::ifstream in(status);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(field + ":"))
                return (std::stoull(line.substr(field.size() + 1), nullptr, 16) & bit) != 0;
        return false;
    };
    std::error_code error;
    if (pendingIn(process / "status", "ShdPnd"))
        return true;
    for (std::filesystem::directory_iterator it(process / "task", error), end; !error && it != end;
         it.increment(error))
        if (pendingIn(it->path() / "status", "SigPnd"))
            return true;
    return false;
}

// Runs `program` with `arguments`, holds the `occurrence`th call of the `kinds` that `chosen` picks and sends
// the program `signal` there; the call runs once the program has taken the signal. The program ends on its
// own, its standard error in `log` and its standard output in `output`.
inline RunAtCall runSignalledAtStep(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::filesystem::path& log, const std::filesystem::path& output,
                                    const std::vector<PathCall>& kinds,
                                    const std::function<bool(const FileStep&)>& chosen, int occurrence,
                                    int signal) {
    pid_t signalled = 0;
    return runStoppedAtCall(program, arguments, log, output, kinds, chosen, occurrence,
                            {[&signalled, signal](pid_t held) {
                                 signalled = held;
                                 ::kill(held, signal);
                                 return false;
                             },
                             [&signalled, signal] { return !signalPending(signalled, signal); }});
}

// Runs `program` with `arguments`, its standard error into `log` and its standard output into `output`, and
// refuses the `occurrence`th call of the `kinds` that `chosen` picks with `error` (an errno value), and every
// later call that it picks while `failing` answers true. The program ends on its own.
inline RunAtCall runFailingAtCall(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::filesystem::path& log, const std::filesystem::path& output,
                                  const std::vector<PathCall>& kinds,
                                  const std::function<bool(const FileStep&)>& chosen, int occurrence,
                                  int error, const std::function<bool()>& failing) {
    return runStoppedAtCall(program, arguments, log, output, kinds, chosen, occurrence,
                            {[](pid_t) { return false; }, [] { return true; }, error, failing});
}

} // namespace testing_support
