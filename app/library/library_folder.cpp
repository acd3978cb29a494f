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
    return LibraryFolder(std::move(folder), std::move(notPrivate));
}

} // namespace vellorquin
