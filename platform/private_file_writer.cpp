#include "platform/private_file_writer.h"

#include "platform/error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

PrivateFileWriter::PrivateFileWriter(const std::filesystem::path& file) : path_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throwErrno("Could not create " + file.string());
}

PrivateFileWriter::~PrivateFileWriter() {
    if (fd_ >= 0)
        ::close(fd_);
}

void PrivateFileWriter::write(std::span<const std::byte> bytes) {
    if (fd_ < 0)
        throw SystemError("Could not write " + path_.string() + ": the file is closed.", EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno("Could not write " + path_.string());
        if (n == 0)
            throw SystemError("Could not write " + path_.string(), EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        written_ += n;
    }
}

void PrivateFileWriter::sync() {
    if (fd_ < 0)
        throw SystemError("Could not flush " + path_.string() + ": the file is closed.", EBADF);
    if (::fsync(fd_) != 0)
        throwErrno("Could not flush " + path_.string());
}

void PrivateFileWriter::close() {
    if (fd_ < 0)
        return;
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR)
        throwErrno("Could not close " + path_.string());
}

} // namespace platform
