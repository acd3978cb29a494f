#pragma once

#include "platform/application_identity.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

using WindowId = unsigned long;

// A rectangle in screen pixels, the origin at the top left of the whole screen.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
    std::string name;
    Rect frame;
    Rect workArea; // the frame without panels and docks
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Monitors in display order: the primary one first, then the others from left to right and top to bottom.
std::vector<Monitor> inDisplayOrder(std::vector<Monitor> monitors);

// The application whose window has the focus.
struct FrontApplication {
    WindowId window = 0;
    std::optional<pid_t> pid;
    ApplicationIdentity identity;
};

// An application to find windows of: its process, its desktop-file id, or both.
struct ApplicationRef {
    std::optional<pid_t> pid;
    std::optional<std::string> desktopId;
};

// The desktop's windows and monitors, and keystrokes sent to the focused window. Calls are synchronous and
// cheap (one or a few round trips to the display server); a window that has gone away reads as absent.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    virtual std::optional<FrontApplication> frontApplication() = 0;
    // Asks the window manager to raise and focus the window; false when the window no longer exists.
    virtual bool activate(WindowId window) = 0;

    enum class Keystroke { sent, noKey };
    // Types the paste shortcut into the focused window: Control-V, or Control-Shift-V for a terminal. Waits a
    // bounded time for modifier keys the user still holds to come up first. noKey when the keyboard layout
    // has no "v".
    virtual Keystroke sendPasteKeystroke(bool terminal) = 0;

    // The monitors in display order: the primary one first, then the others from left to right and top to
    // bottom.
    virtual std::vector<Monitor> monitors() = 0;
    // A normal top-level window of the application: the focused one when it belongs to the application, else
    // the topmost.
    virtual std::optional<WindowId> applicationWindow(const ApplicationRef& application) = 0;
    // False once the application's process has ended (always true without a process id).
    virtual bool isRunning(const ApplicationRef& application) = 0;
    // None when the window is gone.
    virtual std::optional<bool> isFullscreen(WindowId window) = 0;
    virtual bool requestFullscreen(WindowId window, bool fullscreen) = 0;
    // The window's outer frame, decorations included; none when the window is gone.
    virtual std::optional<Rect> frame(WindowId window) = 0;
    // Asks the window manager to put the outer frame at `frame`; false when the window is gone.
    virtual bool moveResize(WindowId window, const Rect& frame) = 0;
};

// False once the application's process has ended, a child not yet reaped included; true without a process id.
bool isApplicationRunning(const ApplicationRef& application);

// The windows of a session without an X display (Wayland without XWayland): other programs' windows and the
// monitors are out of reach, so nothing is found, activated, typed into, moved or resized. Only whether a
// process still runs can be told.
class UnavailableWindowSystem final : public WindowSystem {
public:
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
};

} // namespace platform
