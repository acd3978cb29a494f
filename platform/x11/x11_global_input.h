#pragma once

#include "platform/global_input.h"
#include "platform/main_queue.h"

#include <memory>

namespace platform {

// Global input on an X server. Shortcuts are passive key grabs on the root window, taken for every state of
// Caps Lock and Num Lock; the keyboard grab that a shortcut's press starts is ended at once (GTK programs
// take the focus from their field while it lasts) and the key's release is watched as a raw event. Escape and
// the mouse button are watched through XInput 2.2 raw events, which take nothing away from other programs.
// Keyboard mapping changes re-map the shortcuts. The connection has its own thread; calls block until that
// thread has carried them out. In a Wayland session only programs running under XWayland are seen.
class X11GlobalInput final : public GlobalInput {
public:
    // Connects to `displayName` (null: $DISPLAY); throws platform::Error when no X server answers.
    explicit X11GlobalInput(MainQueue& queue, const char* displayName = nullptr);
    ~X11GlobalInput() override;

    void setHandlers(Handlers handlers) override;
    bool registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey(std::uint32_t id) override;
    void monitorEscape(bool on) override;
    void monitorMouseButton(std::optional<int> button) override;

    // Whether the server offers raw input events (XInput 2.2 or later); without them Escape and the mouse
    // button are not watched.
    bool watchesRawInput() const;

private:
    class Worker;
    struct Shared {
        Handlers handlers;
    };
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Worker> worker_;
};

} // namespace platform
