#include "app/sync/shared_folder_files.h"

#include "app/library/app_error.h"
#include "app/sync/bounded_file.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/uuid.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vellorquin {
namespace {

constexpr std::size_t kLimit = 5'000'000;

platform::FileDescriptor openFolder(const std::filesystem::path& folder) {
    platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        platform::throwErrno("Could not open " + folder.string());
    return fd;
}

// The bytes of a file of the folder, or none when it cannot be read as a regular file.
std::optional<std::string> tryRead(int folder, const std::string& name) {
    try {
        BoundedFile file = readBoundedFileAt(folder, name, kLimit, BoundedFile::Links::refuse);
        if (file.outcome == BoundedFile::Outcome::read)
            return std::move(file.bytes);
    } catch (const platform::Error&) {
    }
    return std::nullopt;
}

// Moves a name to another that must not exist yet. Where the file system has no renameat2 flags, a hard
// link does the same without replacing anything.
bool moveWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0)
        return false;
    ::unlinkat(folder, from.c_str(), 0);
    return true;
}

// A hidden temporary in the folder holding the bytes, flushed; removed again when it cannot be completed.
std::string writeTemporary(int folder, const std::filesystem::path& where, std::string_view bytes) {
    const std::string name = ".Vellorquin-" + platform::Uuid::random().string() + ".tmp";
    platform::FileDescriptor fd(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        platform::throwErrno("Could not create a file in " + where.string());
    if (!platform::writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        const int code = errno;
        ::unlinkat(folder, name.c_str(), 0);
        errno = code;
        platform::throwErrno("Could not write a file in " + where.string());
    }
    return name;
}

// Gives up the service's temporary: removed when it still holds exactly the service's own bytes, otherwise
// (something replaced it) kept under `keepAs`.
void releaseTemporary(int folder, const std::string& temporary, std::string_view own,
                      const std::string& keepAs) {
    if (tryRead(folder, temporary) == std::optional<std::string>(own)) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return;
    }
    moveWithoutReplacing(folder, temporary, keepAs);
}

[[noreturn]] void failWithTemporary(int folder, const std::string& temporary, std::string_view own,
                                    const std::string& keepAs, const std::string& operation) {
    const int code = errno;
    releaseTemporary(folder, temporary, own, keepAs);
    errno = code;
    platform::throwErrno(operation);
}

} // namespace

SharedFolderFiles::SharedFolderFiles(std::chrono::milliseconds lockWait) : lockWait_(lockWait) {}

bool SharedFolderFiles::exists(const std::filesystem::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0;
}

std::string SharedFolderFiles::read(const std::filesystem::path& file) {
    BoundedFile read = readBoundedFile(file, kLimit, BoundedFile::Links::refuse);
    switch (read.outcome) {
    case BoundedFile::Outcome::read:
        return std::move(read.bytes);
    case BoundedFile::Outcome::notRegularOrTooLarge:
        throw AppError("Configuration files must be regular files no larger than 5 MB.");
    case BoundedFile::Outcome::grew:
        break;
    }
    throw AppError("The configuration file exceeds the 5 MB safety limit.");
}

void SharedFolderFiles::create(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path where = file.parent_path();
    const platform::FileDescriptor folder = openFolder(where);
    const std::string temporary = writeTemporary(folder.get(), where, bytes);
    if (!moveWithoutReplacing(folder.get(), temporary, file.filename()))
        failWithTemporary(folder.get(), temporary, bytes, temporary, "Could not create " + file.string());
    ::fsync(folder.get());
}

SharedFolderFiles::Replaced SharedFolderFiles::replace(const std::filesystem::path& file,
                                                       std::string_view bytes,
                                                       const std::optional<std::string>& expected,
                                                       const std::filesystem::path& previousCopy) {
    const std::filesystem::path where = file.parent_path();
    const std::string name = file.filename();
    const std::string previous = previousCopy.filename();
    const platform::FileDescriptor folder = openFolder(where);
    const int fd = folder.get();
    const std::string temporary = writeTemporary(fd, where, bytes);

    if (!expected) {
        if (moveWithoutReplacing(fd, temporary, name)) {
            ::fsync(fd);
            return Replaced::saved;
        }
        if (errno != EEXIST)
            failWithTemporary(fd, temporary, bytes, previous, "Could not replace " + file.string());
        releaseTemporary(fd, temporary, bytes, previous);
        return Replaced::conflict;
    }

    if (::renameat2(fd, temporary.c_str(), fd, name.c_str(), RENAME_EXCHANGE) == 0) {
        // The temporary's name now holds the file that was current. When a sync client replaced it after it
        // was read, it goes back into place and the publish is a conflict.
        if (tryRead(fd, temporary) != expected) {
            if (::renameat2(fd, temporary.c_str(), fd, name.c_str(), RENAME_EXCHANGE) != 0 &&
                !moveWithoutReplacing(fd, temporary, name)) {
                moveWithoutReplacing(fd, temporary, previous);
                return Replaced::conflict;
            }
            releaseTemporary(fd, temporary, bytes, previous);
            return Replaced::conflict;
        }
        if (!moveWithoutReplacing(fd, temporary, previous))
            platform::throwErrno("Could not keep the previous copy " + previousCopy.string());
        ::fsync(fd);
        return Replaced::saved;
    }
    if (errno == ENOENT) { // the current file went away since it was read
        releaseTemporary(fd, temporary, bytes, previous);
        return Replaced::conflict;
    }
    if (errno != EINVAL)
        failWithTemporary(fd, temporary, bytes, previous, "Could not replace " + file.string());

    // No exchange on this file system: look again, keep the current file under the previous copy's name
    // (a second name for the same file), then move the new file over it.
    if (tryRead(fd, name) != expected) {
        releaseTemporary(fd, temporary, bytes, previous);
        return Replaced::conflict;
    }
    if (::linkat(fd, name.c_str(), fd, previous.c_str(), 0) != 0) {
        if (!moveWithoutReplacing(fd, name, previous))
            failWithTemporary(fd, temporary, bytes, temporary,
                              "Could not keep the previous copy " + previousCopy.string());
    }
    if (::renameat(fd, temporary.c_str(), fd, name.c_str()) != 0)
        failWithTemporary(fd, temporary, bytes, temporary, "Could not replace " + file.string());
    ::fsync(fd);
    return Replaced::saved;
}

void SharedFolderFiles::coordinatedWrite(const std::filesystem::path& folder,
                                         const std::function<void()>& operation) {
    const platform::FileDescriptor fd = openFolder(folder);
    const auto deadline = std::chrono::steady_clock::now() + lockWait_;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            break; // the mount refuses locks: go on without
        if (std::chrono::steady_clock::now() >= deadline)
            throw AppError("The shared file could not be coordinated.");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    operation(); // closing the folder releases the lock
}

} // namespace vellorquin
