#include "platform/run_folder.h"

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/file_removal.h"
#include "platform/uuid.h"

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
        // Until it is locked, a start that removes ended runs' folders may take this one too: gone before the
        // open, or emptied and removed before the lock.
        FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0 && errno == ENOENT)
            continue;
        if (folder.get() < 0)
            throwErrno("Could not open " + path.string());
        if (lockWaiting(folder.get(), LOCK_EX) != 0)
            throwErrno("Could not lock " + path.string());
        if (!stillNamedBy(folder, path))
            continue;
        folders.held[parent] = Held{path, std::move(folder)};
        return path;
    }
}

void removeEnded(const std::filesystem::path& parent) noexcept {
    try {
        const FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0)
            return;
        const std::optional<std::vector<std::string>> names = entryNames(folder.get());
        if (!names)
            return;
        for (const std::string& name : *names) {
            if (!name.starts_with(kPrefix))
                continue;
            const FileDescriptor run(
                ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat status {};
            // A link or a file of that name is no run's folder; a folder locked is a run's that goes on (this
            // one's included: its own lock is on another open of the folder).
            if (run.get() < 0 || ::fstat(run.get(), &status) != 0 || status.st_uid != ::geteuid() ||
                lockWaiting(run.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
            // Removed while this lock is held, so that no new run takes the folder up meanwhile.
            removeAllAtIgnoringErrors(folder.get(), name);
        }
    } catch (...) {
        // Only memory can run out here; what was not removed stays for the next start.
    }
}

} // namespace platform::run_folder
