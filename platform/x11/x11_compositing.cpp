#include "platform/x11/x11_compositing.h"

#include <X11/Xlib.h>
#include <string>

namespace platform {

bool compositingManagerRunning() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const bool running = XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
    XCloseDisplay(display);
    return running;
}

} // namespace platform
