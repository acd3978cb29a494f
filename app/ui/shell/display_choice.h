#pragma once

#include <functional>
#include <optional>
#include <string>

// Which of Qt's platforms the program starts on, decided before Qt starts, so that a session without a
// display gets a message of ours instead of Qt's abort (which advises reinstalling).
namespace vellorquin::ui {

// What the command line and the environment say about the display.
struct DisplayRequest {
    std::optional<std::string> platformArgument; // the last -platform: Qt's platform list
    std::optional<std::string> displayArgument;  // the last -display: the X display Qt's X11 platform opens
    std::optional<std::string> environmentPlatform; // QT_QPA_PLATFORM
    std::optional<std::string> environmentDisplay;  // DISPLAY

    // -platform and -display, also spelled with two dashes as Qt allows ("-platform=..." is no option to Qt),
    // from the command line; the variables as given (null or empty: unset).
    static DisplayRequest read(int argc, const char* const* argv, const char* qtPlatform,
                               const char* display);
};

// Whether a display of each kind answers.
struct DisplayProbes {
    std::function<bool(const std::string& display)> x11; // an X server serves that display
    std::function<bool()> wayland;                       // a Wayland client reaches a compositor
};

struct DisplayChoice {
    bool starts = false;
    // The platform list to give Qt (QT_QPA_PLATFORM) when neither the command line nor the environment chose.
    std::optional<std::string> platforms;
    // The X display to put in DISPLAY: the one -display names, which Qt opens, so that the program's own X
    // connections (global shortcuts, pasting) reach the same one.
    std::optional<std::string> display;
    // When it cannot start: what was tried and what the user can do.
    std::string failure;
};

// A platform chosen by the user (or a test) wins: -platform, then QT_QPA_PLATFORM; it starts when one of its
// entries can (X11 needs an X display, which -display names or else DISPLAY; Wayland a compositor; any other
// platform, offscreen or a framebuffer, is left for Qt to judge). Otherwise the program chooses: with an X
// display that answers, X11 (XWayland in a Wayland session), since global shortcuts and pasting speak X11;
// else Wayland, named outright because Qt would otherwise try X11 in some Wayland sessions; each falls back
// on the other.
DisplayChoice chooseDisplay(const DisplayRequest& request, const DisplayProbes& probes);

} // namespace vellorquin::ui
