#pragma once

#include "app/library/app_error.h"
#include "platform/file_descriptor.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vellorquin {

// The library folder as every writer into it takes it: opened without following a link, a real directory of
// this user, and made private (0700) where its file system keeps permissions. Each operation of a writer (a
// save, a load or the encryption of the vault, a pass of automation) opens it once here and addresses every
// file relative to the descriptor: a folder swapped for a link, a file or another user's folder is never
// written through, by any of them, and all of them refuse the same things.
class LibraryFolder {
public:
    // The folder is not a real directory of this user: a link (to a folder too), a file, another user's
    // folder. What() says which.
    class Refused : public AppError {
    public:
        using AppError::AppError;
    };

    // Opens the folder at `root`. Throws Refused, or platform::SystemError when the system fails the look
    // (the folder gone, no descriptor left, a failing device, its permissions refused for a time).
    static LibraryFolder open(const std::filesystem::path& root);

    int descriptor() const noexcept { return descriptor_.get(); }
    // The open folder, for a caller that keeps it beyond this object.
    platform::FileDescriptor takeDescriptor() noexcept { return std::move(descriptor_); }
    // Why the folder cannot be made private, when its file system keeps no permissions (see
    // platform::private_files::restrictMode): it is used as it is.
    const std::optional<std::string>& notPrivate() const noexcept { return notPrivate_; }

private:
    LibraryFolder(platform::FileDescriptor descriptor, std::optional<std::string> notPrivate)
        : descriptor_(std::move(descriptor)), notPrivate_(std::move(notPrivate)) {}

    platform::FileDescriptor descriptor_;
    std::optional<std::string> notPrivate_;
};

} // namespace vellorquin
