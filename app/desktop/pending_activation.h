#pragma once

#include "platform/window_system.h"

#include <optional>
#include <sys/types.h>

namespace vellorquin {

// An activation asked for a window of ours that is not on the screen yet (shown anew, or restored from its
// icon). It can be made only once the window is there, which on a loaded machine can come long after the
// window manager has mapped the window, given it the keyboard by its own rules and the user has gone on to
// another program: made then, it would take the keyboard from that program, and so would a request that only
// repeats what the window manager did, since another program may take the keyboard before the window manager
// reads it. It is made only while the keyboard is nobody's, with another window of ours, or still with the
// window that had it when it was asked (a window manager that gives a new window nothing). Main thread only.
class PendingActivation {
public:
    // `windows` null (a session without an X display): an activation asked is always made.
    PendingActivation(platform::WindowSystem* windows, pid_t ownProcess);

    // Asks for the activation, noting the window that has the keyboard now. A later ask replaces it.
    void ask();
    // Called once `window` is on the screen: ends the ask, true when its activation is to be made now. False
    // when none was asked.
    bool due(platform::WindowId window);

private:
    platform::WindowSystem* windows_;
    pid_t ownProcess_;
    struct Ask {
        std::optional<platform::WindowId> front; // the window that had the keyboard then; none: nobody's
    };
    std::optional<Ask> asked_; // while an ask waits
};

} // namespace vellorquin
