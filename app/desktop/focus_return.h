#pragma once

#include "platform/window_system.h"

#include <optional>
#include <sys/types.h>

namespace vellorquin {

// The window of another program that had the keyboard when a window of ours opened without the user asking
// for it in Lumaret (an approval of a link's command or of an opened file, a report of a problem). When that
// window of ours closes, the keyboard goes back there: the rest of what the user types is meant for that
// program, and in Lumaret's main window a Space or Enter on a focused button could start the microphone.
//
// A round runs from its first note to giveBack or forget. A note while one of our windows has the keyboard
// changes nothing, so that a window of ours that came forward for the request (the main window under its
// approval) does not count; a note while another program has it makes that program the one to give back to.
// Main thread only.
class FocusReturn {
public:
    // `windows` null (a session without an X display): nothing is noted or given back.
    FocusReturn(platform::WindowSystem* windows, pid_t ownProcess);

    // Notes the window that has the keyboard now when it is another program's.
    void note();
    // Ends the round. When a window of another program was noted, still exists, and the keyboard is still
    // Lumaret's (or nobody's), asks the window manager to give it back. The user gone on to a third program
    // meanwhile: the keyboard stays there.
    void giveBack();
    // Ends the round without giving anything back.
    void forget();

private:
    bool ownsKeyboard(const std::optional<platform::FrontApplication>& front) const;

    platform::WindowSystem* windows_;
    pid_t ownProcess_;
    std::optional<platform::WindowId> owner_;
};

} // namespace vellorquin
