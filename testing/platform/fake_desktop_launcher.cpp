#include "testing/platform/fake_desktop_launcher.h"

namespace platform {

std::optional<pid_t> FakeDesktopLauncher::launch(const std::filesystem::path& desktopFile) {
    calls.push_back("launch " + desktopFile.string());
    if (onCall)
        onCall(calls.back());
    if (launchFailure)
        throw *launchFailure;
    return pid;
}

bool FakeDesktopLauncher::openURI(const std::string& uri) {
    calls.push_back("open " + uri);
    if (onCall)
        onCall(calls.back());
    return opens;
}

} // namespace platform
