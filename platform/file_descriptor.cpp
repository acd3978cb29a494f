#include "platform/file_descriptor.h"

#include "platform/error.h"
#include "platform/uncleared_growth.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

int FileDescriptor::release() noexcept {
    return std::exchange(fd_, -1);
}

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

OpenedFile openRegularFile(const std::filesystem::path& path) {
    OpenedFile opened;
    opened.descriptor.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = opened.descriptor.get();
    const auto notRegular = [&path] {
        return SystemError(path.string() + " is not a regular file.", EINVAL);
    };
    struct stat status {};
    if (fd < 0) {
        // Some of what is not a regular file cannot be opened at all (a socket, ENXIO; a device without its
        // driver): that, and not the open's reason, is what the user needs to hear.
        const int openError = errno;
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            throw notRegular();
        errno = openError;
        throwErrno("Could not open " + path.string());
    }
    if (::fstat(fd, &status) != 0)
        throwErrno("Could not examine " + path.string());
    if (!S_ISREG(status.st_mode))
        throw notRegular();
    // Some file systems (FUSE, network ones) answer a read of a file opened without waiting with EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throwErrno("Could not open " + path.string());
    opened.size = static_cast<std::uint64_t>(status.st_size);
    return opened;
}

void ignoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGXFSZ, &action, nullptr) != 0)
        throwErrno("sigaction");
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

std::optional<std::string> readUpTo(int fd, std::uint64_t offset, std::size_t count) {
    std::string bytes;
    growUncleared(bytes, count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n =
            ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

ReadToEnd readToEnd(int fd, std::string& bytes, std::size_t expected, std::size_t maximum,
                    const ReadPieces& pieces) {
    const std::size_t limit = maximum == std::numeric_limits<std::size_t>::max() ? maximum : maximum + 1;
    bytes.clear();
    growUncleared(bytes, std::min(limit, expected + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled == limit) {
                bytes.clear();
                return ReadToEnd::tooLarge;
            }
            growUncleared(bytes, std::min(limit, filled + std::max<std::size_t>(filled, 4096)));
        }
        if (pieces.before)
            pieces.before();
        const ssize_t count = ::read(fd, bytes.data() + filled, std::min(pieces.size, bytes.size() - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            bytes.clear();
            return ReadToEnd::failed;
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    if (filled > maximum) {
        bytes.clear();
        return ReadToEnd::tooLarge;
    }
    return ReadToEnd::read;
}

std::optional<std::vector<std::string>> entryNames(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
    if (!listing) {
        const int failure = errno;
        ::close(listed);
        errno = failure;
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr)
            break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    const int failure = errno; // 0 at the end of the listing
    listing.reset();
    errno = failure;
    if (failure != 0)
        return std::nullopt;
    return names;
}

} // namespace platform
