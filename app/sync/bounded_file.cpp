#include "app/sync/bounded_file.h"

#include "platform/error.h"
#include "platform/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorquin {

BoundedFile readBoundedFile(const std::filesystem::path& file, std::size_t limit, BoundedFile::Links links) {
    return readBoundedFileAt(AT_FDCWD, file, limit, links);
}

BoundedFile readBoundedFileAt(int folder, const std::filesystem::path& file, std::size_t limit,
                              BoundedFile::Links links) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == BoundedFile::Links::refuse)
        flags |= O_NOFOLLOW;
    platform::FileDescriptor fd(::openat(folder, file.c_str(), flags));
    if (fd.get() < 0) {
        if (errno == ELOOP && links == BoundedFile::Links::refuse)
            return {BoundedFile::Outcome::notRegularOrTooLarge, {}};
        platform::throwErrno("Could not open " + file.string());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        platform::throwErrno("Could not examine " + file.string());
    if (!S_ISREG(status.st_mode) || status.st_size < 0 || static_cast<std::size_t>(status.st_size) > limit)
        return {BoundedFile::Outcome::notRegularOrTooLarge, {}};

    // One byte past the limit is enough to know that the file grew; the buffer starts at the size reported.
    const std::size_t ceiling = limit + 1;
    BoundedFile result;
    result.bytes.resize(std::min(ceiling, static_cast<std::size_t>(status.st_size) + 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == result.bytes.size()) {
            if (filled == ceiling)
                break;
            result.bytes.resize(std::min(ceiling, filled * 2));
        }
        const ssize_t n = ::read(fd.get(), result.bytes.data() + filled, result.bytes.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            platform::throwErrno("Could not read " + file.string());
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    result.bytes.resize(filled);
    if (filled > limit)
        return {BoundedFile::Outcome::grew, {}};
    return result;
}

} // namespace vellorquin
