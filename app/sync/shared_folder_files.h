#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellorquin {

// The file operations of configuration sync in a shared folder that a sync client (Nextcloud, Syncthing,
// Dropbox…) may change at any moment. No file is ever overwritten or removed unless it is the service's own
// temporary file whose bytes were just read back; a file that something else put in place is kept. Tests
// derive from it to change the folder between two operations.
class SharedFolderFiles {
public:
    // How a replacement of the current file ended.
    enum class Replaced {
        saved,   // the new bytes are the current file
        conflict // the current file was not the one expected; it is in place as it was
    };

    explicit SharedFolderFiles(std::chrono::milliseconds lockWait = std::chrono::seconds(2));
    virtual ~SharedFolderFiles() = default;

    // Whether anything (a link included) has that name.
    virtual bool exists(const std::filesystem::path& file);
    // A regular file of at most 5,000,000 bytes, never following a link at its end. Throws AppError
    // "Configuration files must be regular files no larger than 5 MB." or "The configuration file exceeds the
    // 5 MB safety limit.", or platform::SystemError (a missing file: ENOENT).
    virtual std::string read(const std::filesystem::path& file);
    // Writes a file under a name that nothing has yet: a hidden temporary, flushed, then moved to the name
    // without replacing anything. Throws platform::SystemError.
    virtual void create(const std::filesystem::path& file, std::string_view bytes);
    // Puts `bytes` in place of the current file whose bytes have the SHA-256 `expectedHash` (none: no file
    // must be there). The file that is replaced is moved to `previousCopy`, never removed. Throws
    // platform::SystemError.
    virtual Replaced replace(const std::filesystem::path& file, std::string_view bytes,
                             const std::optional<std::string>& expectedHash,
                             const std::filesystem::path& previousCopy);
    // Runs the operation while holding an exclusive lock on the folder, which every Lumaret that writes into
    // it takes too. Throws AppError "The shared file could not be coordinated." when the lock is not had
    // within the wait; a file system that refuses locks runs the operation without one.
    virtual void coordinatedWrite(const std::filesystem::path& folder,
                                  const std::function<void()>& operation);

private:
    std::chrono::milliseconds lockWait_;
};

} // namespace vellorquin
