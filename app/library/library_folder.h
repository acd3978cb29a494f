#pragma once

#include "app/library/app_error.h"
#include "platform/file_descriptor.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vellorquin {

// The library folder as every writer into it takes it: opened without following a link, a real directory of
// this user, and made private (0700) where its file system keeps permissions. Each operation of a writer (a
// save, a load or the encryption of the vault, a pass of automation, the set-aside copy of an unreadable
// library, a backup before a pull, a sync baseline, an install of models) opens it once here and addresses
// every file relative to the descriptor: a folder swapped for a link, a file or another user's folder is
// never written through, by any of them, and all of them refuse the same things.
class LibraryFolder {
public:
    // The folder is not a real directory of this user: a link (to a folder too), a file, another user's
    // folder; or a folder within it is not. What() says which.
    class Refused : public AppError {
    public:
        using AppError::AppError;
    };

    // Told why the folder cannot be made private, each time an operation finds it so: whoever keeps the
    // writers together says it (once in a run).
    using NotPrivate = std::function<void(const std::string& reason)>;

    // Opens the folder at `root`. Throws Refused, or platform::SystemError when the system fails the look
    // (the folder gone, no descriptor left, a failing device, its permissions refused for a time).
    static LibraryFolder open(const std::filesystem::path& root);

    // Opens the folder `within` of this one ("SyncState", "Models/Diarization"): each folder on the way
    // opened without following a link, a real directory of this user, one that is missing made (0700) when
    // `create`. None when one is missing and not `create`. Throws Refused (saying `refused` when given), or
    // platform::SystemError.
    std::optional<platform::FileDescriptor> openWithin(const std::filesystem::path& within, bool create,
                                                       const std::optional<std::string>& refused = {}) const;

    // The same walk from any open folder of this user (`folder`, shown as `shown` in messages): for a
    // writer's own folders below one it opened here.
    static std::optional<platform::FileDescriptor> openBelow(int folder, const std::filesystem::path& shown,
                                                             const std::filesystem::path& within, bool create,
                                                             const std::optional<std::string>& refused = {});

    int descriptor() const noexcept { return descriptor_.get(); }
    // The open folder, for a caller that keeps it beyond this object.
    platform::FileDescriptor takeDescriptor() noexcept { return std::move(descriptor_); }
    // Why the folder cannot be made private, when its file system keeps no permissions (see
    // platform::private_files::restrictMode): it is used as it is.
    const std::optional<std::string>& notPrivate() const noexcept { return notPrivate_; }

private:
    LibraryFolder(std::filesystem::path root, platform::FileDescriptor descriptor,
                  std::optional<std::string> notPrivate)
        : root_(std::move(root)), descriptor_(std::move(descriptor)), notPrivate_(std::move(notPrivate)) {}

    std::filesystem::path root_;
    platform::FileDescriptor descriptor_;
    std::optional<std::string> notPrivate_;
};

// A folder that a writer keeps within the library folder ("SyncState", "Models/Diarization"), taken through
// the library folder's check at each operation, and whom to tell that the library folder cannot be made
// private.
struct FolderInLibrary {
    std::filesystem::path library;
    std::filesystem::path within; // relative; empty: the library folder itself
    LibraryFolder::NotPrivate notPrivate = {};

    std::filesystem::path path() const { return within.empty() ? library : library / within; }
    // The same library folder, another folder within it.
    FolderInLibrary sibling(std::filesystem::path other) const {
        return {library, std::move(other), notPrivate};
    }
    // Opens the library folder (LibraryFolder::open, telling `notPrivate`), then `within` of it
    // (LibraryFolder::openWithin; `refused`, when given, is what a folder within it that is refused says).
    // The library folder itself is never made here: one that has gone (with its disk) is not made anew
    // elsewhere.
    std::optional<platform::FileDescriptor> open(bool create,
                                                 const std::optional<std::string>& refused = {}) const;
};

} // namespace vellorquin
