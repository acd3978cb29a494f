// Another program that owns the clipboard with several formats, through plain Xlib. Arguments: one
// TYPE=DATA per format, where DATA is text, or "hex:" and the bytes in hexadecimal. It takes the clipboard,
// prints "ready", answers requests for TARGETS and each format, prints "lost" when another program takes
// the clipboard, and ends when its standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string fromHex(const std::string& digits) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    std::vector<Atom> order;
    std::map<Atom, std::string> formats;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        if (equals == std::string::npos)
            return 2;
        const Atom type = XInternAtom(display, argument.substr(0, equals).c_str(), False);
        std::string data = argument.substr(equals + 1);
        if (data.rfind("hex:", 0) == 0)
            data = fromHex(data.substr(4));
        order.push_back(type);
        formats[type] = data;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window)
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);

    const int connection = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionClear) {
                std::printf("lost\n");
                std::fflush(stdout);
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.display = display;
                reply.requestor = request.requestor;
                reply.selection = request.selection;
                reply.target = request.target;
                reply.time = request.time;
                reply.property = request.property == None ? request.target : request.property;
                if (request.target == targets) {
                    std::vector<Atom> offered{targets};
                    offered.insert(offered.end(), order.begin(), order.end());
                    XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered.data()),
                                    static_cast<int>(offered.size()));
                } else if (const auto found = formats.find(request.target); found != formats.end()) {
                    XChangeProperty(display, request.requestor, reply.property, request.target, 8,
                                    PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(found->second.data()),
                                    static_cast<int>(found->second.size()));
                } else {
                    reply.property = None;
                }
                XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
                XFlush(display);
            }
        }
        pollfd fds[2] = {{connection, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            break;
        if (fds[1].revents != 0) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
