#pragma once

#include "platform/desktop_launcher.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A desktop for tests: keeps every launch and opened address in one list, in order ("launch <file>",
// "open <uri>"), and answers as scripted.
class FakeDesktopLauncher final : public DesktopLauncher {
public:
    std::optional<pid_t> launch(const std::filesystem::path& desktopFile) override;
    bool openURI(const std::string& uri) override;

    std::vector<std::string> calls;
    std::optional<pid_t> pid = 4242;                // what a launch gives back
    std::optional<LaunchError> launchFailure;       // thrown by a launch instead
    bool opens = true;                              // what openURI answers
    std::function<void(const std::string&)> onCall; // after the call is recorded
};

} // namespace platform
