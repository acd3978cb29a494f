#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An owned POSIX file descriptor, closed when its owner goes away or takes another; -1 owns nothing.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Closes the descriptor held (an error of close is of no use here: the descriptor is gone either way) and
    // holds `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// A regular file opened for reading, and its size when it was opened.
struct OpenedFile {
    FileDescriptor descriptor;
    std::uint64_t size = 0;
};

// Opens the file at `path` (a link to one included) for reading without ever waiting in the open, as a plain
// open of a FIFO does until a writer comes: anything but a regular file (a FIFO, a device, a socket, a
// folder) is refused before a byte of it is read. The descriptor then reads as any other, waiting for its
// bytes. Throws SystemError: "Could not open <path>: <reason>", or "<path> is not a regular file." (EINVAL).
OpenedFile openRegularFile(const std::filesystem::path& path);

// Makes a write past the largest file this process may write (ulimit -f) fail with EFBIG, as any other failed
// write, instead of ending the program with SIGXFSZ. A program that writes files calls it once at start.
void ignoreFileSizeSignal();

// Writes all the bytes, going on after short writes and signals. False when a write fails, with errno saying
// why (EIO when the system takes no bytes and gives no reason).
bool writeAll(int fd, std::string_view bytes);
// The same at `offset` of the file, leaving the descriptor's position where it is.
bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset);

// Up to `count` bytes of the file from `offset`, fewer only at its end, going on after short reads and
// signals and leaving the descriptor's position where it is. None when a read fails, with errno saying why.
std::optional<std::string> readUpTo(int fd, std::uint64_t offset, std::size_t count);

// How readToEnd ended.
enum class ReadToEnd { read, tooLarge, failed };

// Reads from the descriptor's position to the end of the file into `bytes`, which then holds exactly the
// bytes read (nothing when it fails). Room for `expected` bytes and one more, the byte whose absence shows
// the end, is made at once and is not cleared before the read fills it; a file that holds more grows the
// room, one that holds less leaves the bytes it has. More than `maximum` bytes is tooLarge, having read at
// most one byte more. `failed` leaves errno saying why.
// A long read that must be able to stop goes in pieces: each read takes at most `size` bytes, and `before`
// runs before it; what `before` throws ends the read.
struct ReadPieces {
    std::size_t size = std::numeric_limits<std::size_t>::max();
    std::function<void()> before;
};
ReadToEnd readToEnd(int fd, std::string& bytes, std::size_t expected, std::size_t maximum,
                    const ReadPieces& pieces = {});

// The names in the open folder `folder` ("." and ".." left out), in the order the system lists them. The
// folder is read through an open of its own, so that `folder` keeps its position and can be listed again.
// None when it cannot be listed, with errno saying why.
std::optional<std::vector<std::string>> entryNames(int folder);

} // namespace platform
