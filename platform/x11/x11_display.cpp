#include "platform/x11/x11_display.h"

#include <X11/Xlib.h>

namespace platform {

bool xDisplayAnswers() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace platform
