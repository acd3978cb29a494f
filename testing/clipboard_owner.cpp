// Another program that owns or reads the clipboard, through plain Xlib. Arguments: one TYPE=DATA per
// format, where DATA is text, or "hex:" and the bytes in hexadecimal. It takes the clipboard, prints
// "ready", answers requests for TARGETS and each format, prints "lost" when another program takes the
// clipboard, and ends when its standard input closes. With --read instead, it prints "ready", then one line
// "TYPE hex:BYTES" for each format the clipboard's owner offers (the owner's order, TARGETS and the
// protocol's own targets left out; "TYPE unreadable" when the owner gives none), then "end", and ends.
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

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// The bytes of one target of the clipboard; none when the owner refuses or does not answer in 2 s.
bool convert(Display* display, Window window, Atom target, std::string& bytes, Atom& type) {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom property = XInternAtom(display, "LUMARET_CLIPBOARD_READ", False);
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    XFlush(display);
    for (int waited = 0; waited < 200; ++waited) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
            if (event.xselection.property == None)
                return false;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                               &count, &after, &data);
            const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            bytes.assign(reinterpret_cast<const char*>(data), count * unit);
            if (data != nullptr)
                XFree(data);
            return true;
        }
        usleep(10000);
    }
    return false;
}

int read(Display* display) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    std::printf("ready\n");
    std::string bytes;
    Atom type = None;
    if (!convert(display, window, XInternAtom(display, "TARGETS", False), bytes, type)) {
        std::printf("end\n");
        return 0;
    }
    const auto* atoms = reinterpret_cast<const long*>(bytes.data());
    const std::size_t count = bytes.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
        const Atom target = static_cast<Atom>(atoms[i]);
        char* name = XGetAtomName(display, target);
        const std::string targetName = name != nullptr ? name : "";
        if (name != nullptr)
            XFree(name);
        if (targetName == "TARGETS" || targetName == "MULTIPLE" || targetName == "TIMESTAMP" ||
            targetName == "SAVE_TARGETS")
            continue;
        std::string data;
        Atom dataType = None;
        if (convert(display, window, target, data, dataType))
            std::printf("%s hex:%s\n", targetName.c_str(), toHex(data).c_str());
        else
            std::printf("%s unreadable\n", targetName.c_str());
    }
    std::printf("end\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    if (argc == 2 && std::string(argv[1]) == "--read") {
        const int status = read(display);
        std::fflush(stdout);
        XCloseDisplay(display);
        return status;
    }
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
