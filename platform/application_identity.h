#pragma once

#include "platform/desktop_entry.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// What a window says about the program that owns it.
struct WindowFacts {
    std::optional<pid_t> pid;                    // _NET_WM_PID, else the X client's process
    std::string wmInstance;                      // WM_CLASS, first part
    std::string wmClass;                         // WM_CLASS, second part
    std::optional<std::string> gtkApplicationId; // _GTK_APPLICATION_ID
};

// The installed application behind a window.
struct ApplicationIdentity {
    // The desktop-file id ("org.gnome.TextEditor"); none when no installed desktop file fits the window.
    std::optional<std::string> desktopId;
    // The desktop file's name in the user's language; else the window's class.
    std::string name;
    // A terminal emulator (category TerminalEmulator), where paste is Control-Shift-V.
    bool terminal = false;

    friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

// Tries, in order: the GTK application id as a desktop-file id; a desktop file whose StartupWMClass is the
// window's class or instance; a desktop-file id equal to the class or instance, ignoring case; a desktop file
// that runs the window's program (/proc/<pid>/exe, else the first command-line argument).
ApplicationIdentity identifyApplication(const WindowFacts& window, const DesktopFileIndex& index,
                                        std::string_view locale = messagesLocale());

} // namespace platform
