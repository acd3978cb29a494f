#include "platform/x11/x11_display.h"

#include <X11/Xlib.h>

namespace platform {

bool xDisplayAnswers(const std::string& name) {
    // An empty name would make Xlib read DISPLAY instead.
    Display* display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace platform
