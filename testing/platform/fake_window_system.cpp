#include "testing/platform/fake_window_system.h"

namespace platform {

FakeWindowSystem::Window* FakeWindowSystem::find(WindowId window) {
    for (Window& candidate : windows) {
        if (candidate.id == window)
            return &candidate;
    }
    return nullptr;
}

std::optional<FrontApplication> FakeWindowSystem::frontApplication() {
    return front;
}

bool FakeWindowSystem::activate(WindowId window) {
    calls.push_back("activate " + std::to_string(window));
    return find(window) != nullptr;
}

WindowSystem::Keystroke FakeWindowSystem::sendPasteKeystroke(bool) {
    return Keystroke::sent;
}

std::vector<Monitor> FakeWindowSystem::monitors() {
    return inDisplayOrder(screens);
}

std::optional<WindowId> FakeWindowSystem::applicationWindow(const ApplicationRef& application) {
    for (const Window& window : windows) {
        const bool samePid = application.pid && window.owner.pid == application.pid;
        const bool sameId = application.desktopId && window.owner.desktopId == application.desktopId;
        if (samePid || sameId)
            return window.id;
    }
    return std::nullopt;
}

bool FakeWindowSystem::isRunning(const ApplicationRef& application) {
    return !application.pid || !ended.contains(*application.pid);
}

std::optional<bool> FakeWindowSystem::isFullscreen(WindowId window) {
    if (const Window* found = find(window))
        return found->fullscreen;
    return std::nullopt;
}

bool FakeWindowSystem::requestFullscreen(WindowId window, bool fullscreen) {
    calls.push_back("fullscreen " + std::to_string(window) + (fullscreen ? " on" : " off"));
    Window* found = find(window);
    if (found)
        found->fullscreen = fullscreen;
    return found != nullptr;
}

std::optional<Rect> FakeWindowSystem::frame(WindowId window) {
    if (const Window* found = find(window))
        return found->frame;
    return std::nullopt;
}

bool FakeWindowSystem::moveResize(WindowId window, const Rect& frame) {
    calls.push_back("move " + std::to_string(window) + " " + std::to_string(frame.x) + "," +
                    std::to_string(frame.y) + " " + std::to_string(frame.width) + "x" +
                    std::to_string(frame.height));
    Window* found = find(window);
    if (found)
        found->frame = frame;
    return found != nullptr;
}

} // namespace platform
