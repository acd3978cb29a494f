#pragma once

#include "platform/window_system.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace platform {

namespace x11 {
class Connection;
}

// Windows and monitors of an X11 desktop through the window manager's EWMH interface and RandR monitors;
// keystrokes through XTest. In a Wayland session only programs running under XWayland are seen. Safe to call
// from any thread; calls are serialised.
class X11WindowSystem final : public WindowSystem {
public:
    // Connects to `displayName` (null: $DISPLAY); throws platform::Error when no X server answers.
    explicit X11WindowSystem(const char* displayName = nullptr);
    ~X11WindowSystem() override;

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

    // How long a paste waits for held modifier keys to come up.
    static constexpr std::chrono::milliseconds kModifierReleaseWait{800};

    // What the window says about its program (for tests and diagnostics).
    std::optional<WindowFacts> windowFacts(WindowId window);

private:
    std::mutex mutex_;
    std::unique_ptr<x11::Connection> connection_;
};

} // namespace platform
