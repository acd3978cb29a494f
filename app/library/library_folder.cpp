#include "app/library/library_folder.h"

#include "platform/error.h"
#include "platform/private_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vellorquin {

LibraryFolder LibraryFolder::open(const std::filesystem::path& root) {
    platform::FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    // A link, or what is not a folder, is refused; any other failure (no descriptor left, the folder gone
    // meanwhile, a failing device) is the system's, and may pass.
    if (folder.get() < 0 && (errno == ELOOP || errno == ENOTDIR))
        throw Refused("The library location must be a real directory.");
    if (folder.get() < 0)
        platform::throwErrno("Could not open " + root.string());
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0)
        platform::throwErrno("Could not examine " + root.string());
    if (!S_ISDIR(st.st_mode))
        throw Refused("The library location must be a real directory.");
    if (st.st_uid != ::geteuid())
        throw Refused("The library location must be a real directory owned by this user.");
    std::optional<std::string> notPrivate;
    try {
        notPrivate = platform::private_files::restrictMode(folder.get(), st.st_mode, 0700);
    } catch (const platform::SystemError& error) {
        throw platform::SystemError("Could not set the permissions of " + root.string() + ": " +
                                        std::generic_category().message(error.code()),
                                    error.code());
    }
    return LibraryFolder(root, std::move(folder), std::move(notPrivate));
}

std::optional<platform::FileDescriptor>
LibraryFolder::openWithin(const std::filesystem::path& within, bool create,
                          const std::optional<std::string>& refused) const {
    return openBelow(descriptor_.get(), root_, within, create, refused);
}

std::optional<platform::FileDescriptor>
LibraryFolder::openBelow(int folder, const std::filesystem::path& shown, const std::filesystem::path& within,
                         bool create, const std::optional<std::string>& refused) {
    std::filesystem::path reached = shown;
    platform::FileDescriptor current;
    for (const std::filesystem::path& part : within) {
        const int parent = current.get() >= 0 ? current.get() : folder;
        reached /= part;
        const Refused refusal(refused.value_or("The folder " + reached.string() +
                                               " must be a real directory owned by this user."));
        if (part.empty() || part == "." || part == ".." || part.has_root_path())
            throw refusal;
        const bool made = create && ::mkdirat(parent, part.c_str(), 0700) == 0;
        if (create && !made && errno != EEXIST)
            platform::throwErrno("Could not create " + reached.string());
        platform::FileDescriptor next(
            ::openat(parent, part.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (next.get() < 0 && errno == ENOENT && !create)
            return std::nullopt;
        if (next.get() < 0 && (errno == ELOOP || errno == ENOTDIR))
            throw refusal;
        if (next.get() < 0)
            platform::throwErrno("Could not open " + reached.string());
        struct stat st {};
        if (::fstat(next.get(), &st) != 0)
            platform::throwErrno("Could not examine " + reached.string());
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            throw refusal;
        current = std::move(next);
    }
    if (current.get() < 0) // the folder itself
        current.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        platform::throwErrno("Could not open " + shown.string());
    return current;
}

std::optional<platform::FileDescriptor>
FolderInLibrary::open(bool create, const std::optional<std::string>& refused) const {
    const LibraryFolder folder = LibraryFolder::open(library);
    if (folder.notPrivate() && notPrivate)
        notPrivate(*folder.notPrivate());
    return folder.openWithin(within, create, refused);
}

} // namespace vellorquin
