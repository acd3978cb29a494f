#include "platform/window_system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <utility>

namespace platform {

std::vector<Monitor> inDisplayOrder(std::vector<Monitor> monitors) {
    std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
        if (a.primary != b.primary)
            return a.primary;
        return std::pair(a.frame.x, a.frame.y) < std::pair(b.frame.x, b.frame.y);
    });
    return monitors;
}

bool isApplicationRunning(const ApplicationRef& application) {
    if (!application.pid)
        return true;
    if (kill(*application.pid, 0) != 0 && errno != EPERM)
        return false;
    // An ended child that nobody has reaped yet still answers signals.
    std::ifstream stat("/proc/" + std::to_string(*application.pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() &&
            (line[close + 2] == 'Z' || line[close + 2] == 'X'))
            return false;
    }
    return true;
}

std::optional<FrontApplication> UnavailableWindowSystem::frontApplication() {
    return std::nullopt;
}

bool UnavailableWindowSystem::activate(WindowId) {
    return false;
}

WindowSystem::Keystroke UnavailableWindowSystem::sendPasteKeystroke(bool) {
    return Keystroke::noKey;
}

std::vector<Monitor> UnavailableWindowSystem::monitors() {
    return {};
}

std::optional<WindowId> UnavailableWindowSystem::applicationWindow(const ApplicationRef&) {
    return std::nullopt;
}

bool UnavailableWindowSystem::isRunning(const ApplicationRef& application) {
    return isApplicationRunning(application);
}

std::optional<bool> UnavailableWindowSystem::isFullscreen(WindowId) {
    return std::nullopt;
}

bool UnavailableWindowSystem::requestFullscreen(WindowId, bool) {
    return false;
}

std::optional<Rect> UnavailableWindowSystem::frame(WindowId) {
    return std::nullopt;
}

bool UnavailableWindowSystem::moveResize(WindowId, const Rect&) {
    return false;
}

} // namespace platform
