#pragma once

#include "platform/file_descriptor.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Files the system writes for itself: folders 0700, files 0600, written atomically. The atomic write also
// serves files a user names, with the permissions of the process's umask.
namespace platform::private_files {

// Creates the folder and any missing parents with mode 0700; existing folders are left as they are.
void createDirectories(const std::filesystem::path& folder);

// Who may read a file written atomically: only its owner (0600), the rule for the system's own files; or whom
// the process's umask lets read 0666, for a file the user asked for at a place they named (a saved
// recording).
enum class FileAccess { ownerOnly, umask };

// Writes the bytes to a new temporary file beside the destination (O_EXCL, with the access asked for),
// flushes it, renames it over the destination and flushes the folder. The temporary file never survives a
// failure. `renamed` runs right after the rename, before the folder's flush (which may take tens of
// milliseconds): for what must follow the new content with no file step in between, whatever ends the
// process.
void writeAtomically(const std::filesystem::path& destination, std::string_view bytes,
                     FileAccess access = FileAccess::ownerOnly, const std::function<void()>& renamed = {});
// The same with the bytes made as they are written: `fill` hands them over piece by piece through the
// function it is given. What `fill` throws removes the temporary file, leaving the destination as it was.
void writeAtomicallyInPieces(
    const std::filesystem::path& destination,
    const std::function<void(const std::function<void(std::string_view)>& write)>& fill,
    FileAccess access = FileAccess::ownerOnly);

// Checks that a folder is a real directory (not a link) owned by the current user; throws Error otherwise.
void requireOwnedDirectory(const std::filesystem::path& folder);

// Gives an open file or folder of this user (the caller has checked its owner) the permission bits `mode`,
// unless `current` (its st_mode) has them already. Nothing when it has them; else why its file system keeps
// no such permissions, leaving it as it is: the change refused with EPERM, ENOTSUP or ENOSYS although the
// file is this user's (FAT mounted without "quiet", FAT through FUSE, some network mounts), or accepted and
// not kept (exFAT). Throws SystemError for any other refusal.
std::optional<std::string> restrictMode(int descriptor, mode_t current, mode_t mode);

// Copies a file into place (0600) through a temporary file beside it, flushed and renamed: nothing but the
// whole copy is ever found at `to`. A folder without room for the whole file fails with ENOSPC before
// anything is written.
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file into place; when rename fails with EXDEV (another filesystem) it copies (copyFile) and removes
// the original.
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary files beside `destination` that a writeAtomically, copyFile or moveFile to it left
// when the process ended during the write; the destination itself is left alone. Never throws: what cannot be
// removed stays.
void removeLeftoverTemporaries(const std::filesystem::path& destination) noexcept;

// What a private file must be to be read by readAt.
struct ReadRules {
    std::size_t maximumBytes = 0;
    uid_t owner = 0;
    // True: a file with any group or other permission bit is refused. False: such a file is accepted and
    // made 0600 before it is read, where its file system keeps permissions (see restrictMode).
    bool refuseSharedMode = true;
    bool refuseOtherLinks = false; // refuse a file that another name also points at
};

// The outcome of readAt: the bytes when `outcome` is `read`.
struct ReadResult {
    enum class Outcome { read, absent, notPrivate, tooLarge, unreadable };
    Outcome outcome = Outcome::absent;
    std::string bytes;
};

// Reads the file `name` of an open folder as a private file: opened read-only, non-blocking (a FIFO never
// waits for a writer) and without following a final link, then checked on the open descriptor: a regular
// file of `owner` within `maximumBytes`. At most one byte more than the limit is read, so a file that grows
// after the check is refused as too large rather than read without end.
ReadResult readAt(int folder, const std::string& name, const ReadRules& rules);

// The file of readAt, opened and checked as readAt does before it reads: `outcome` is `read` when the file is
// open in `file`, `size` bytes long when it was checked, for a caller that reads it in its own way.
struct OpenedFile {
    ReadResult::Outcome outcome = ReadResult::Outcome::absent;
    FileDescriptor file;
    std::size_t size = 0;
};
OpenedFile openAt(int folder, const std::string& name, const ReadRules& rules);

// Whether a file written in an open folder must be private (0600, else the write fails), or is written all
// the same where its file system keeps no permissions (FAT, exFAT): for a folder whose owner is told once
// that it cannot be made private (the library folder).
enum class Privacy { required, whereKept };

// Writes the bytes as `name` in an open folder: a new temporary in the same folder (O_EXCL, O_NOFOLLOW, mode
// 0600, named "." + name + "." + a random id + ".tmp", so it never has the name's form), then renameat over
// the name. Not flushed to the disk: for short-lived exchange files that may be lost in a crash. The
// temporary never survives a failure. Throws SystemError.
void writeAtomicallyUnflushedAt(int folder, const std::string& name, std::string_view bytes);
// The same write, flushed: the bytes, and the folder's new entry, are on the disk when it returns.
void writeAtomicallyAt(int folder, const std::string& name, std::string_view bytes,
                       Privacy privacy = Privacy::required);

// The write of writeAtomically(), in an open folder: the temporary named as that one names it (so that
// removeLeftoverTemporariesAt() finds one a run's end left), `renamed` run right after the rename, before the
// folder's flush. Throws SystemError.
void writeAtomicallyAt(int folder, const std::string& name, std::string_view bytes, Privacy privacy,
                       const std::function<void()>& renamed);
// removeLeftoverTemporaries() for the file `name` of an open folder.
void removeLeftoverTemporariesAt(int folder, const std::string& name) noexcept;

// Moves the file at `from` to `name` in an open folder, replacing a file of that name, and makes it 0600
// where its file system keeps permissions. Across file systems it is copied to a temporary in the folder,
// flushed and renamed (nothing but the whole copy is ever found at the name), and the original removed; a
// folder without room for the whole file fails with ENOSPC before anything is written. Throws SystemError.
void moveFileInto(const std::filesystem::path& from, int folder, const std::string& name);
// The copy of moveFileInto() across file systems, the original left where it is.
void copyFileInto(const std::filesystem::path& from, int folder, const std::string& name);

// Appends the bytes to the file `name` of an open folder, made (mode 0600) when there is none. Only a regular
// file of this user without group or other permissions and with no other name is written to; a link is
// never followed. With `flush` the bytes are on the disk when it returns, as is the file's entry in the
// folder when the file was empty. Throws SystemError.
void appendAt(int folder, const std::string& name, std::string_view bytes, bool flush);

} // namespace platform::private_files
