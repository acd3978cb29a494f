#include "platform/private_files.h"

#include "platform/error.h"
#include "platform/file_descriptor.h"
#include "platform/uuid.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::private_files {
namespace {

void writeAllOrThrow(int fd, std::string_view bytes, const std::string& what) {
    if (!writeAll(fd, bytes))
        throwErrno("Could not write " + what);
}

void syncFolder(const std::filesystem::path& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get()); // best effort: the data itself is already flushed
}

// The name of a temporary file written for the file named `stem` before it is renamed to it: "." + stem + "-"
// and a new id.
std::string temporaryName(const std::string& stem) {
    return "." + stem + "-" + Uuid::random().string();
}

bool isTemporaryNameOf(std::string_view name, const std::string& stem) {
    const std::string prefix = "." + stem + "-";
    return name.size() == prefix.size() + 36 && name.starts_with(prefix) &&
           Uuid::parse(name.substr(prefix.size())).has_value();
}

// Writes a temporary file in the folder (private unless asked otherwise) and returns its path; removes it
// again on failure.
std::filesystem::path writeTemporary(const std::filesystem::path& folder, const std::string& stem,
                                     const std::function<void(int)>& fill,
                                     FileAccess access = FileAccess::ownerOnly) {
    const auto temporary = folder / temporaryName(stem);
    const mode_t mode = access == FileAccess::umask ? 0666 : 0600; // open() takes the umask's bits away
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0)
        throwErrno("Could not create " + temporary.string());
    try {
        fill(fd.get());
        if (::fsync(fd.get()) != 0)
            throwErrno("Could not flush " + temporary.string());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return temporary;
}

void renameInto(const std::filesystem::path& temporary, const std::filesystem::path& destination,
                const std::function<void()>& renamed = {}) {
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        errno = code;
        throwErrno("Could not move a file to " + destination.string());
    }
    if (renamed) {
        try {
            renamed();
        } catch (...) {
            syncFolder(destination.parent_path());
            throw;
        }
    }
    syncFolder(destination.parent_path());
}

// Whether a file of `status` fits in the room a folder's file system has left (what the superuser may take of
// it included, when this process is the superuser).
bool fits(const struct stat& status, const struct statvfs& room) {
    const auto blocks = ::geteuid() == 0 ? room.f_bfree : room.f_bavail;
    return static_cast<std::uintmax_t>(status.st_size) <= static_cast<std::uintmax_t>(blocks) * room.f_frsize;
}

// Copies what is left to read of `source` (the file at `from`) to `destination`, named `to` in messages.
void copyBytes(int source, const std::filesystem::path& from, int destination, const std::string& to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno("Could not read " + from.string());
        if (n == 0)
            break;
        writeAllOrThrow(destination, std::string_view(buffer, static_cast<std::size_t>(n)), to);
    }
}

} // namespace

void createDirectories(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
            throwErrno("Could not create " + current.string());
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        throwErrno("Could not examine " + folder.string());
    if (!S_ISDIR(st.st_mode))
        throw SystemError(folder.string() + " is not a folder.", ENOTDIR);
}

void requireOwnedDirectory(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throwErrno("Could not examine " + folder.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        throw Error(folder.string() + " must be a folder owned by this user, not a link.");
    }
}

std::optional<std::string> restrictMode(int descriptor, mode_t current, mode_t mode) {
    if ((current & 07777) == mode)
        return std::nullopt;
    if (::fchmod(descriptor, mode) != 0) {
        if (errno == EPERM || errno == ENOTSUP || errno == ENOSYS)
            return std::generic_category().message(errno);
        throwErrno("Could not set the permissions");
    }
    // A file system may answer the change as done and keep the bits it always shows.
    struct stat st {};
    if (::fstat(descriptor, &st) != 0)
        throwErrno("Could not examine a file whose permissions were set");
    if ((st.st_mode & 07777) != mode)
        return std::string("its file system keeps no permissions");
    return std::nullopt;
}

void writeAtomically(const std::filesystem::path& destination, std::string_view bytes, FileAccess access,
                     const std::function<void()>& renamed) {
    const auto temporary = writeTemporary(
        destination.parent_path(), destination.filename().string(),
        [&](int fd) { writeAllOrThrow(fd, bytes, destination.string()); }, access);
    renameInto(temporary, destination, renamed);
}

void writeAtomicallyInPieces(
    const std::filesystem::path& destination,
    const std::function<void(const std::function<void(std::string_view)>& write)>& fill, FileAccess access) {
    const auto temporary = writeTemporary(
        destination.parent_path(), destination.filename().string(),
        [&](int fd) {
            fill([&](std::string_view piece) { writeAllOrThrow(fd, piece, destination.string()); });
        },
        access);
    renameInto(temporary, destination);
}

void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        throwErrno("Could not open " + from.string());
    // A copy that cannot fit is refused before it fills the disk: a capture of minutes would otherwise be
    // written in part, again at each try, and take from the disk the room that other saves need.
    struct stat status {};
    struct statvfs room {};
    if (::fstat(source.get(), &status) == 0 && ::statvfs(to.parent_path().c_str(), &room) == 0 &&
        !fits(status, room)) {
        errno = ENOSPC;
        throwErrno("Could not write " + to.string());
    }
    const auto temporary = writeTemporary(to.parent_path(), to.filename().string(),
                                          [&](int fd) { copyBytes(source.get(), from, fd, to.string()); });
    renameInto(temporary, to);
}

void moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0)
        return;
    if (errno != EXDEV)
        throwErrno("Could not move " + from.string() + " to " + to.string());
    copyFile(from, to);
    ::unlink(from.c_str());
}

void removeLeftoverTemporaries(const std::filesystem::path& destination) noexcept {
    try {
        const FileDescriptor folder(
            ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0)
            removeLeftoverTemporariesAt(folder.get(), destination.filename().string());
    } catch (...) {
        // Only memory can run out here; the leftovers stay.
    }
}

OpenedFile openAt(int folder, const std::string& name, const ReadRules& rules) {
    using Outcome = ReadResult::Outcome;
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        // No descriptor or memory left, or a failing device, says nothing of the file; what is at the name
        // (a link, a socket) does.
        const bool systems = errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EIO;
        return {errno == ENOENT ? Outcome::absent
                : systems       ? Outcome::unreadable
                                : Outcome::notPrivate,
                {},
                0};
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != rules.owner ||
        (rules.refuseSharedMode && (st.st_mode & 077) != 0) || (rules.refuseOtherLinks && st.st_nlink != 1)) {
        return {Outcome::notPrivate, {}, 0};
    }
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > rules.maximumBytes)
        return {Outcome::tooLarge, {}, 0};
    if (!rules.refuseSharedMode) {
        try {
            restrictMode(file.get(), st.st_mode, 0600);
        } catch (const SystemError&) {
            return {Outcome::unreadable, {}, 0};
        }
    }
    return {Outcome::read, std::move(file), static_cast<std::size_t>(st.st_size)};
}

ReadResult readAt(int folder, const std::string& name, const ReadRules& rules) {
    using Outcome = ReadResult::Outcome;
    OpenedFile opened = openAt(folder, name, rules);
    if (opened.outcome != Outcome::read)
        return {opened.outcome, {}};
    ReadResult result{Outcome::read, {}};
    switch (readToEnd(opened.file.get(), result.bytes, opened.size, rules.maximumBytes)) {
    case ReadToEnd::read:
        return result;
    case ReadToEnd::tooLarge:
        return {Outcome::tooLarge, {}};
    case ReadToEnd::failed:
        break;
    }
    return {Outcome::unreadable, {}};
}

namespace {

// Gives a file this process made what its readers need: read and write for its owner, nothing for anyone
// else (the process's umask may have taken bits away from 0600). A file system that keeps no permissions
// leaves it as it shows it, which serves where it shows just that (FAT through FUSE shows 0700).
void makeOwnerOnly(int fd, const std::string& name, Privacy privacy = Privacy::required) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwErrno("Could not examine " + name);
    if ((st.st_mode & 0677) == 0600)
        return;
    const std::optional<std::string> kept = restrictMode(fd, st.st_mode, 0600);
    if (kept && privacy == Privacy::required)
        throw SystemError("Could not make " + name + " private: " + *kept, EPERM);
}

// `temporary`: the name the bytes are written under before the rename; `renamed` runs right after it.
void replaceAt(int folder, const std::string& name, std::string_view bytes, bool flush,
               Privacy privacy = Privacy::required, const std::string& temporary = {},
               const std::function<void()>& renamed = {}) {
    if (temporary.empty())
        return replaceAt(folder, name, bytes, flush, privacy,
                         "." + name + "." + Uuid::random().lowercaseString() + ".tmp", renamed);
    FileDescriptor fd(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throwErrno("Could not create " + temporary);
    const auto discard = [&] {
        const int code = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = code;
    };
    try {
        makeOwnerOnly(fd.get(), temporary, privacy);
    } catch (const SystemError&) {
        discard();
        throw;
    }
    if (!writeAll(fd.get(), bytes)) {
        discard();
        throwErrno("Could not write " + name);
    }
    if (flush && ::fsync(fd.get()) != 0) {
        discard();
        throwErrno("Could not flush " + name);
    }
    fd.reset();
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        discard();
        throwErrno("Could not move a file to " + name);
    }
    if (renamed) {
        try {
            renamed();
        } catch (...) {
            if (flush)
                ::fsync(folder);
            throw;
        }
    }
    if (flush && ::fsync(folder) != 0)
        throwErrno("Could not flush the folder of " + name);
}

} // namespace

void writeAtomicallyUnflushedAt(int folder, const std::string& name, std::string_view bytes) {
    replaceAt(folder, name, bytes, false);
}

void writeAtomicallyAt(int folder, const std::string& name, std::string_view bytes, Privacy privacy) {
    replaceAt(folder, name, bytes, true, privacy);
}

void writeAtomicallyAt(int folder, const std::string& name, std::string_view bytes, Privacy privacy,
                       const std::function<void()>& renamed) {
    replaceAt(folder, name, bytes, true, privacy, temporaryName(name), renamed);
}

void removeLeftoverTemporariesAt(int folder, const std::string& name) noexcept {
    try {
        const std::optional<std::vector<std::string>> names = entryNames(folder);
        if (!names)
            return;
        for (const std::string& entry : *names)
            if (isTemporaryNameOf(entry, name))
                ::unlinkat(folder, entry.c_str(), 0);
    } catch (...) {
        // Only memory can run out here; the leftovers stay.
    }
}

void copyFileInto(const std::filesystem::path& from, int folder, const std::string& name) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        throwErrno("Could not open " + from.string());
    struct stat status {};
    struct statvfs room {};
    if (::fstat(source.get(), &status) == 0 && ::fstatvfs(folder, &room) == 0 && !fits(status, room)) {
        errno = ENOSPC;
        throwErrno("Could not write " + name);
    }
    const std::string temporary = temporaryName(name);
    FileDescriptor copy(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.get() < 0)
        throwErrno("Could not create " + temporary);
    try {
        copyBytes(source.get(), from, copy.get(), name);
        makeOwnerOnly(copy.get(), temporary, Privacy::whereKept);
        if (::fsync(copy.get()) != 0)
            throwErrno("Could not flush " + name);
        copy.reset();
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
            throwErrno("Could not move a file to " + name);
    } catch (...) {
        ::unlinkat(folder, temporary.c_str(), 0);
        throw;
    }
    ::fsync(folder); // the data is already durable
}

void moveFileInto(const std::filesystem::path& from, int folder, const std::string& name) {
    const auto makePrivate = [&] {
        FileDescriptor moved(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (moved.get() < 0)
            throwErrno("Could not open " + name);
        makeOwnerOnly(moved.get(), name, Privacy::whereKept);
    };
    if (::renameat(AT_FDCWD, from.c_str(), folder, name.c_str()) == 0) {
        // The file is in its place: a mode that cannot be set now leaves it as its writer made it, and the
        // move is not told as failed, which would send its caller looking for it where it was.
        try {
            makePrivate();
        } catch (const SystemError&) {
        }
        ::fsync(folder); // best effort, as a rename leaves it
        return;
    }
    if (errno != EXDEV)
        throwErrno("Could not move " + from.string() + " to " + name);
    copyFileInto(from, folder, name);
    ::unlink(from.c_str());
}

void appendAt(int folder, const std::string& name, std::string_view bytes, bool flush) {
    FileDescriptor fd(::openat(folder, name.c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0)
        throwErrno("Could not open " + name);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwErrno("Could not examine " + name);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 || st.st_nlink != 1)
        throw SystemError("Could not write " + name + ": it is not a private file of this user.", EPERM);
    // A file made just now under a umask that took bits away from 0600 gets them back.
    if (st.st_size == 0)
        makeOwnerOnly(fd.get(), name);
    if (!writeAll(fd.get(), bytes))
        throwErrno("Could not write " + name);
    if (flush && (::fdatasync(fd.get()) != 0 || (st.st_size == 0 && ::fsync(folder) != 0)))
        throwErrno("Could not flush " + name);
}

} // namespace platform::private_files
