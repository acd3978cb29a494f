#pragma once

#include "platform/window_system.h"

#include <set>
#include <string>
#include <vector>

namespace platform {

// A desktop for tests: monitors and application windows as scripted, every request kept in `calls` in
// order ("activate 7", "fullscreen 7 on", "move 7 1280,0 800x600"). A window changes as the request asks.
class FakeWindowSystem final : public WindowSystem {
public:
    struct Window {
        WindowId id = 0;
        ApplicationRef owner; // matched by process id, or else by desktop file ID
        bool fullscreen = false;
        Rect frame{100, 100, 800, 600};
    };

    std::optional<FrontApplication> frontApplication() override;
    bool activate(WindowId window) override;
    Keystroke sendPasteKeystroke(bool terminal) override;
    std::vector<Monitor> monitors() override;
    std::optional<WindowId> applicationWindow(const ApplicationRef& application) override;
    bool isRunning(const ApplicationRef& application) override;
    std::optional<bool> isFullscreen(WindowId window) override;
    bool requestFullscreen(WindowId window, bool fullscreen) override;
    std::optional<Rect> frame(WindowId window) override;
    bool moveResize(WindowId window, const Rect& frame) override;

    std::optional<FrontApplication> front; // what frontApplication() answers; activate() leaves it
    std::vector<Monitor> screens;          // in any order: monitors() puts them in display order
    std::vector<Window> windows;
    std::set<pid_t> ended; // processes that have ended
    std::vector<std::string> calls;

private:
    Window* find(WindowId window);
};

} // namespace platform
