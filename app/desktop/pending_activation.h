#pragma once

#include "platform/window_system.h"

#include <optional>
#include <sys/types.h>

namespace vellorquin {

// An activation asked for a window of ours that is not on the screen yet (shown anew, or restored from its
// icon). The window manager answers the window's mapping by its own rules, most often giving it the keyboard,
// and orders that with what the user does. This program can ask again only once it sees the window mapped,
// which on a loaded machine can come long after the user has gone on to another program: the request would
// then take the keyboard from there, and so would a request that only repeats the window manager's answer or
// comes while that answer is still to be given (the keyboard nobody's), since the user may move before the
// window manager reads it. The activation is made only while the keyboard is still with the window that had
// it when it was asked (a window manager that gives a new window nothing), or with another window of ours.
// Main thread only.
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
