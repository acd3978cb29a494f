#pragma once

#include "platform/desktop_launcher.h"

namespace platform {

// The desktop launcher over GIO: g_desktop_app_info_launch_uris_as_manager for applications (the process id
// comes back; the program is spawned directly, with the session's environment) and
// g_app_info_launch_default_for_uri for addresses. GIO reads the XDG folders once per process.
class GioDesktopLauncher final : public DesktopLauncher {
public:
    std::optional<pid_t> launch(const std::filesystem::path& desktopFile) override;
    bool openURI(const std::string& uri) override;
};

} // namespace platform
