#pragma once

#include "platform/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// A launch the desktop refused. notInstalled(): the desktop file names no program that can run here (its
// TryExec or Exec program is missing, or it is not an application).
class LaunchError : public Error {
public:
    LaunchError(const std::string& message, bool notInstalled)
        : Error(message), notInstalled_(notInstalled) {}
    bool notInstalled() const noexcept { return notInstalled_; }

private:
    bool notInstalled_;
};

// Starts installed applications and opens web addresses as the desktop does: programs run from their desktop
// files' Exec lines with their own arguments, never through a shell. Calls return once the program is
// started, not when it is ready. Main thread only.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    // Starts the application of a desktop file with no files to open. The id of the started process; none
    // when the desktop starts the application another way (D-Bus activation). Throws LaunchError.
    virtual std::optional<pid_t> launch(const std::filesystem::path& desktopFile) = 0;
    // Opens the address with the user's handler of its scheme (mimeapps.list); false when there is none or it
    // could not be started.
    virtual bool openURI(const std::string& uri) = 0;
};

} // namespace platform
