// A stand-in for another application's window. Options: --class INSTANCE CLASS (WM_CLASS), --pid N
// (_NET_WM_PID; default this process, "none" leaves it out), --gtk-id ID (_GTK_APPLICATION_ID), --title T,
// --size WxH, --type dialog (_NET_WM_WINDOW_TYPE), --stay. Maps the window, prints "ready 0x<window id>" once
// it is shown, then "key <keysym> <state>" for every key press it receives, and lives until its standard
// input closes; with --stay, as an application started by the desktop (whose standard input is closed), until
// it is ended or its X server goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string type;
    std::string instance = "lumaret-test", windowClass = "Lumaret-test", title = "Test window", gtkId;
    std::string pid = std::to_string(getpid());
    unsigned width = 400, height = 300;
    bool stay = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--class" && i + 2 < argc) {
            instance = argv[++i];
            windowClass = argv[++i];
        } else if (option == "--pid" && i + 1 < argc) {
            pid = argv[++i];
        } else if (option == "--gtk-id" && i + 1 < argc) {
            gtkId = argv[++i];
        } else if (option == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (option == "--type" && i + 1 < argc) {
            type = argv[++i];
        } else if (option == "--stay") {
            stay = true;
        } else if (option == "--size" && i + 1 < argc) {
            std::sscanf(argv[++i], "%ux%u", &width, &height);
        } else {
            std::fprintf(stderr, "x11_test_window: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, width, height, 0,
                                              BlackPixel(display, 0), WhitePixel(display, 0));
    XClassHint hint{instance.data(), windowClass.data()};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, title.c_str());
    if (pid != "none") {
        const unsigned long value = std::strtoul(pid.c_str(), nullptr, 10);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    }
    if (!gtkId.empty()) {
        XChangeProperty(display, window, XInternAtom(display, "_GTK_APPLICATION_ID", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(gtkId.data()), static_cast<int>(gtkId.size()));
    }
    if (!type.empty()) {
        for (char& c : type)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const Atom upper = XInternAtom(display, ("_NET_WM_WINDOW_TYPE_" + type).c_str(), False);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&upper), 1);
    }
    XSelectInput(display, window, StructureNotifyMask | KeyPressMask);
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    std::printf("ready 0x%lx\n", window);
    std::fflush(stdout);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress) {
                const KeySym keysym = XLookupKeysym(&event.xkey, 0);
                const char* name = XKeysymToString(keysym);
                std::printf("key %s %u\n", name != nullptr ? name : "?", event.xkey.state);
                std::fflush(stdout);
            }
        }
        if (poll(fds, stay ? 1 : 2, -1) < 0)
            break;
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0)
            break; // the X server has gone
        if (!stay && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
