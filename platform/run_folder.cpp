#include "platform/run_folder.h"

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_removal.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::run_folder {
namespace {

constexpr std::string_view kPrefix = "run-";

int lockWaiting(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Whether the path still names the open folder, and the folder still exists.
bool stillNamedBy(const FileDescriptor& folder, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(folder.get(), &opened) == 0 && opened.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

struct Held {
    std::filesystem::path path;
    FileDescriptor lock; // the open folder, locked
};

// The folders this process holds, per parent. Never destroyed: threads may still ask for a folder while the
// program ends.
struct Registry {
    std::mutex mutex;
    std::map<std::filesystem::path, Held> held;
};

Registry& registry() {
    static auto* made = new Registry;
    return *made;
}

// The latest modification of the entry `name` of the open folder and, for a real folder, of everything in it
// (links are not followed); none when some of it cannot be examined.
std::optional<std::chrono::system_clock::time_point> lastChange(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    auto latest = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                        std::chrono::nanoseconds(status.st_mtim.tv_nsec));
    if (!S_ISDIR(status.st_mode))
        return latest;
    const FileDescriptor opened(
        ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0)
        return std::nullopt;
    const std::optional<std::vector<std::string>> names = entryNames(opened.get());
    if (!names)
        return std::nullopt;
    for (const std::string& inner : *names) {
        const auto changed = lastChange(opened.get(), inner);
        if (!changed)
            return std::nullopt;
        latest = std::max(latest, *changed);
    }
    return latest;
}

} // namespace

std::filesystem::path held(const std::filesystem::path& parent) {
    Registry& folders = registry();
    std::lock_guard lock(folders.mutex);
    if (const auto found = folders.held.find(parent);
        found != folders.held.end() && stillNamedBy(found->second.lock, found->second.path))
        return found->second.path;
    for (;;) {
        const auto path = parent / (std::string(kPrefix) + Uuid::random().lowercaseString());
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            throwErrno("Could not create " + path.string());
        }
        // Until it is locked, a start that takes up ended runs' folders may take this one too: gone before
        // the open, emptied and removed before the lock, or held by that start, which will remove it. Its
        // lock is never waited for (with the registry locked, every thread asking for its folder would wait
        // as long as that start holds it): another folder is made instead.
        FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0 && errno == ENOENT)
            continue;
        if (folder.get() < 0)
            throwErrno("Could not open " + path.string());
        if (lockWaiting(folder.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                continue;
            throwErrno("Could not lock " + path.string());
        }
        if (!stillNamedBy(folder, path))
            continue;
        folders.held[parent] = Held{path, std::move(folder)};
        return path;
    }
}

void EndedRun::remove() noexcept {
    const FileDescriptor parent(
        ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() >= 0)
        removeAllAtIgnoringErrors(parent.get(), path_.filename().string());
}

std::vector<EndedRun> takeEnded(const std::filesystem::path& parent) noexcept {
    std::vector<EndedRun> ended;
    try {
        const FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0)
            return ended;
        const std::optional<std::vector<std::string>> names = entryNames(folder.get());
        if (!names)
            return ended;
        for (const std::string& name : *names) {
            if (!name.starts_with(kPrefix))
                continue;
            FileDescriptor run(
                ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat status {};
            // A link or a file of that name is no run's folder; a folder locked is a run's that goes on (this
            // one's included: its own lock is on another open of the folder).
            if (run.get() < 0 || ::fstat(run.get(), &status) != 0 || status.st_uid != ::geteuid() ||
                lockWaiting(run.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            ended.emplace_back(parent / name, std::move(run));
        }
    } catch (...) {
        // Only memory can run out here; the folders not taken stay for the next start.
    }
    return ended;
}

std::vector<std::filesystem::path> looseEntries(const std::filesystem::path& parent,
                                                std::chrono::seconds quiet) noexcept {
    std::vector<std::filesystem::path> loose;
    try {
        const FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0)
            return loose;
        const std::optional<std::vector<std::string>> names = entryNames(folder.get());
        if (!names)
            return loose;
        const auto now = std::chrono::system_clock::now();
        for (const std::string& name : *names) {
            if (name.starts_with(kPrefix))
                continue;
            struct stat status {};
            if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                status.st_uid != ::geteuid() || (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)))
                continue;
            const std::optional<std::chrono::system_clock::time_point> changed =
                lastChange(folder.get(), name);
            // A time in the future is a clock that was set back: nothing tells how long ago that was.
            if (changed && now - *changed >= quiet)
                loose.push_back(parent / name);
        }
    } catch (...) {
        // Only memory can run out here; what was not listed stays for the next start.
    }
    return loose;
}

} // namespace platform::run_folder
