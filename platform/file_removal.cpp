#include "platform/file_removal.h"

#include "platform/file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {

void removeIgnoringErrors(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void removeAllIgnoringErrors(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    } catch (...) {
        // The error_code form throws only when memory runs out; what it could not reach stays.
    }
}

void removeAllAtIgnoringErrors(int folder, const std::string& name) noexcept {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR)
        return; // a file or a link, gone; or nothing there
    try {
        const FileDescriptor opened(
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.get() < 0)
            return;
        // Names first: the folder is not changed while it is read.
        const std::optional<std::vector<std::string>> names = entryNames(opened.get());
        if (!names)
            return;
        for (const std::string& entryName : *names)
            removeAllAtIgnoringErrors(opened.get(), entryName);
    } catch (...) {
        // Only memory can run out here; what could not be reached stays.
    }
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

} // namespace platform
