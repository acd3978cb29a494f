#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// Input seen whichever application is active: global shortcuts, the Escape key and one mouse button.
// Shortcuts use the stored key codes and modifier bits (49 is Space; 0x1000 Control, 0x0800 Option (Alt),
// 0x0200 Shift, 0x0100 Command (Super)); mouse buttons use the stored numbers 2 (middle), 3 and 4 (the back
// and forward side buttons). Handlers run on the main queue, one queue turn after the event, in arrival
// order.
class GlobalInput {
public:
    struct Handlers {
        // A registered shortcut went down (pressed) or came up. A key held down reports one press and one
        // release, however often it repeats.
        std::function<void(std::uint32_t id, bool pressed)> hotKey;
        // Escape went down, with any modifiers, in any application (this one included). The key is only
        // watched: it still reaches the focused window.
        std::function<void()> escape;
        // The monitored mouse button went down or up anywhere; the click still reaches the window under it.
        std::function<void(int button, bool down)> mouseButton;
    };

    virtual ~GlobalInput() = default;

    // Main thread only.
    virtual void setHandlers(Handlers handlers) = 0;

    // Grabs the combination for `id`, replacing an earlier one of that id. False when it cannot be had:
    // another program holds it, or the key has no place on the current keyboard layout.
    virtual bool registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    virtual void unregisterHotKey(std::uint32_t id) = 0;

    virtual void monitorEscape(bool on) = 0;
    // Watches one button (2, 3 or 4; any other number, or none, watches no button).
    virtual void monitorMouseButton(std::optional<int> button) = 0;
};

// The global input of a session without an X display (Wayland without XWayland): no shortcut can be grabbed
// and no key or button seen outside this program's windows, so every registration is refused and no handler
// is ever called.
class UnavailableGlobalInput final : public GlobalInput {
public:
    void setHandlers(Handlers) override {}
    bool registerHotKey(std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
    void unregisterHotKey(std::uint32_t) override {}
    void monitorEscape(bool) override {}
    void monitorMouseButton(std::optional<int>) override {}
};

} // namespace platform
