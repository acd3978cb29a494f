#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace platform {

// Writes a new file that only this user can read, front to back. The file is created with O_EXCL and
// O_NOFOLLOW and mode 0600, so an existing file or a link planted at the name is never opened or followed.
// Not thread-safe.
class PrivateFileWriter {
public:
    // Throws SystemError (EEXIST when anything, a link included, is already at the name).
    explicit PrivateFileWriter(const std::filesystem::path& file);
    // Closes the file, ignoring failures; the file stays where it is (removing it is the owner's choice).
    ~PrivateFileWriter();
    PrivateFileWriter(const PrivateFileWriter&) = delete;
    PrivateFileWriter& operator=(const PrivateFileWriter&) = delete;

    // Appends all the bytes or throws SystemError.
    void write(std::span<const std::byte> bytes);
    // Flushes the written bytes to the disk (fsync).
    void sync();
    // Closes the file, reporting a failure; further writes throw, closing again does nothing.
    void close();

    const std::filesystem::path& path() const { return path_; }
    std::int64_t bytesWritten() const { return written_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::int64_t written_ = 0;
};

} // namespace platform
