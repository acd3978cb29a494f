// Another program that holds a key combination: grabs <keysym name> with the X11 modifier state <mask> on
// the root window, prints "ready" once the server has granted it (or "refused"), and keeps the grab until
// its standard input closes.
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
bool refused = false;
int onError(Display*, XErrorEvent*) {
    refused = true;
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x11_key_grabber KEYSYM MASK\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    XSetErrorHandler(&onError);
    const KeySym keysym = XStringToKeysym(argv[1]);
    const KeyCode key = XKeysymToKeycode(display, keysym);
    XGrabKey(display, key, static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)),
             DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    std::printf(refused || key == 0 ? "refused\n" : "ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
