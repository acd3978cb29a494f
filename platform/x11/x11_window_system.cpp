#include "platform/x11/x11_window_system.h"

#include "platform/x11/x11_connection.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <algorithm>
#include <thread>

namespace platform {

namespace {

// 32-bit properties arrive as an array of long, whatever the size of long.
std::optional<std::vector<unsigned long>> cardinals(x11::Connection& connection, Window window,
                                                    const std::string& property, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<unsigned long>> values;
    const int error = connection.checked([&] {
        if (XGetWindowProperty(connection.display(), window, connection.atom(property), 0, 4096, False, type,
                               &actualType, &format, &count, &remaining, &data) != Success)
            data = nullptr;
    });
    if (error == 0 && data != nullptr && format == 32 && actualType == type) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.emplace(longs, longs + count);
    }
    if (data != nullptr)
        XFree(data);
    return values;
}

std::optional<std::string> text(x11::Connection& connection, Window window, const std::string& property) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> value;
    const int error = connection.checked([&] {
        if (XGetWindowProperty(connection.display(), window, connection.atom(property), 0, 4096, False,
                               AnyPropertyType, &actualType, &format, &count, &remaining, &data) != Success)
            data = nullptr;
    });
    if (error == 0 && data != nullptr && format == 8)
        value.emplace(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return value;
}

bool exists(x11::Connection& connection, Window window) {
    XWindowAttributes attributes;
    Status status = 0;
    const int error =
        connection.checked([&] { status = XGetWindowAttributes(connection.display(), window, &attributes); });
    return error == 0 && status != 0;
}

void sendRootMessage(x11::Connection& connection, Window window, const std::string& type,
                     std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = connection.atom(type);
    event.xclient.format = 32;
    int i = 0;
    for (long value : data)
        event.xclient.data.l[i++] = value;
    connection.checked([&] {
        XSendEvent(connection.display(), connection.root(), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
}

std::optional<pid_t> clientPid(x11::Connection& connection, Window window) {
    if (auto pid = cardinals(connection, window, "_NET_WM_PID", XA_CARDINAL);
        pid && !pid->empty() && (*pid)[0] > 0)
        return static_cast<pid_t>((*pid)[0]);
    // The X server knows the process of local clients, also when the window does not say it.
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::optional<pid_t> pid;
    const int error = connection.checked([&] {
        if (XResQueryClientIds(connection.display(), 1, &spec, &count, &values) != Success)
            values = nullptr;
    });
    if (error == 0 && values != nullptr) {
        for (long i = 0; i < count; ++i) {
            const pid_t value = XResGetClientPid(&values[i]);
            if (value > 0)
                pid = value;
        }
    }
    if (values != nullptr)
        XResClientIdsDestroy(count, values);
    return pid;
}

// The window manager's frame around a client window, in pixels on each side; zero where it names none.
struct FrameExtents {
    long left = 0, right = 0, top = 0, bottom = 0;
};

FrameExtents frameExtents(x11::Connection& connection, Window window) {
    FrameExtents frame;
    const auto extents = cardinals(connection, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (extents && extents->size() == 4) {
        frame.left = static_cast<long>((*extents)[0]);
        frame.right = static_cast<long>((*extents)[1]);
        frame.top = static_cast<long>((*extents)[2]);
        frame.bottom = static_cast<long>((*extents)[3]);
    }
    return frame;
}

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width),
              bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top)
        return std::nullopt;
    return Rect{left, top, right - left, bottom - top};
}

} // namespace

X11WindowSystem::X11WindowSystem(const char* displayName)
    : connection_(std::make_unique<x11::Connection>(displayName)) {}

X11WindowSystem::~X11WindowSystem() = default;

std::optional<WindowFacts> X11WindowSystem::windowFacts(WindowId window) {
    std::lock_guard lock(mutex_);
    if (!exists(*connection_, window))
        return std::nullopt;
    WindowFacts facts;
    facts.pid = clientPid(*connection_, window);
    XClassHint hint{nullptr, nullptr};
    connection_->checked([&] {
        if (XGetClassHint(connection_->display(), window, &hint) == 0)
            hint = {nullptr, nullptr};
    });
    if (hint.res_name != nullptr) {
        facts.wmInstance = hint.res_name;
        XFree(hint.res_name);
    }
    if (hint.res_class != nullptr) {
        facts.wmClass = hint.res_class;
        XFree(hint.res_class);
    }
    facts.gtkApplicationId = text(*connection_, window, "_GTK_APPLICATION_ID");
    return facts;
}

std::optional<FrontApplication> X11WindowSystem::frontApplication() {
    std::optional<std::vector<unsigned long>> active;
    {
        std::lock_guard lock(mutex_);
        active = cardinals(*connection_, connection_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    }
    if (!active || active->empty() || (*active)[0] == 0)
        return std::nullopt;
    const WindowId window = (*active)[0];
    const std::optional<WindowFacts> facts = windowFacts(window);
    if (!facts)
        return std::nullopt;
    return FrontApplication{window, facts->pid, identifyApplication(*facts, DesktopFileIndex())};
}

bool X11WindowSystem::activate(WindowId window) {
    std::lock_guard lock(mutex_);
    if (!exists(*connection_, window))
        return false;
    // Source 2 (a pager): the user asked for it, so focus-stealing prevention does not apply.
    sendRootMessage(*connection_, window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
    return true;
}

WindowSystem::Keystroke X11WindowSystem::sendPasteKeystroke(bool terminal) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    // This connection reads no events but the server's notices of keyboard changes: apply them first.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    if (v == 0 || control == 0 || (terminal && shift == 0))
        return Keystroke::noKey;

    // A modifier still held from the user's shortcut (Alt, Super) would turn Control-V into another shortcut.
    XModifierKeymap* map = XGetModifierMapping(display);
    const unsigned numLockRow = [&] {
        const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
        for (int row = 3; row < 8; ++row) {
            for (int column = 0; column < map->max_keypermod; ++column) {
                if (numLock != 0 && map->modifiermap[row * map->max_keypermod + column] == numLock)
                    return static_cast<unsigned>(row);
            }
        }
        return 8u;
    }();
    const auto deadline = std::chrono::steady_clock::now() + kModifierReleaseWait;
    for (;;) {
        char keys[32];
        XQueryKeymap(display, keys);
        bool held = false;
        for (int row = 0; row < 8 && !held; ++row) {
            if (row == 1 || static_cast<unsigned>(row) == numLockRow)
                continue; // lock keys stay on without being held
            for (int column = 0; column < map->max_keypermod; ++column) {
                const KeyCode code = map->modifiermap[row * map->max_keypermod + column];
                if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0)
                    held = true;
            }
        }
        if (!held || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XFreeModifiermap(map);

    connection_->checked([&] {
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        if (terminal)
            XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, v, True, CurrentTime);
        XTestFakeKeyEvent(display, v, False, CurrentTime);
        if (terminal)
            XTestFakeKeyEvent(display, shift, False, CurrentTime);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
    });
    return Keystroke::sent;
}

std::vector<Monitor> X11WindowSystem::monitors() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    std::vector<Monitor> monitors;
    int count = 0;
    XRRMonitorInfo* infos = nullptr;
    connection_->checked([&] { infos = XRRGetMonitors(display, connection_->root(), True, &count); });
    for (int i = 0; infos != nullptr && i < count; ++i) {
        Monitor monitor;
        if (char* name = XGetAtomName(display, infos[i].name)) {
            monitor.name = name;
            XFree(name);
        }
        monitor.frame = {infos[i].x, infos[i].y, infos[i].width, infos[i].height};
        monitor.primary = infos[i].primary != 0;
        monitors.push_back(monitor);
    }
    if (infos != nullptr)
        XRRFreeMonitors(infos);
    if (monitors.empty()) {
        const int screen = DefaultScreen(display);
        monitors.push_back(
            {"screen", {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, {}, true});
    }

    // The window manager publishes one usable area per desktop, for all monitors together.
    std::optional<Rect> workArea;
    const auto desktop = cardinals(*connection_, connection_->root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    const auto areas = cardinals(*connection_, connection_->root(), "_NET_WORKAREA", XA_CARDINAL);
    const std::size_t index = desktop && !desktop->empty() ? (*desktop)[0] : 0;
    if (areas && areas->size() >= 4 * (index + 1)) {
        const auto* area = areas->data() + 4 * index;
        workArea = Rect{static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                        static_cast<int>(area[3])};
    }
    for (Monitor& monitor : monitors) {
        const std::optional<Rect> usable = workArea ? intersection(monitor.frame, *workArea) : std::nullopt;
        monitor.workArea = usable.value_or(monitor.frame);
    }
    return inDisplayOrder(std::move(monitors));
}

std::optional<WindowId> X11WindowSystem::applicationWindow(const ApplicationRef& application) {
    std::vector<unsigned long> stacking;
    std::optional<WindowId> active;
    {
        std::lock_guard lock(mutex_);
        stacking = cardinals(*connection_, connection_->root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)
                       .value_or(std::vector<unsigned long>{});
        if (auto value = cardinals(*connection_, connection_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
            value && !value->empty() && (*value)[0] != 0)
            active = (*value)[0];
    }
    std::optional<DesktopFileIndex> index;
    auto belongs = [&](WindowId window) {
        std::vector<unsigned long> types;
        {
            std::lock_guard lock(mutex_);
            types = cardinals(*connection_, window, "_NET_WM_WINDOW_TYPE", XA_ATOM)
                        .value_or(std::vector<unsigned long>{});
            if (!types.empty() && std::find(types.begin(), types.end(),
                                            connection_->atom("_NET_WM_WINDOW_TYPE_NORMAL")) == types.end())
                return false; // dialogs, panels, menus, docks
        }
        const std::optional<WindowFacts> facts = windowFacts(window);
        if (!facts)
            return false;
        if (application.pid && facts->pid == application.pid)
            return true;
        if (application.desktopId) {
            if (!index)
                index.emplace();
            return identifyApplication(*facts, *index).desktopId == application.desktopId;
        }
        return false;
    };
    if (active && std::find(stacking.begin(), stacking.end(), *active) != stacking.end() && belongs(*active))
        return active;
    for (auto window = stacking.rbegin(); window != stacking.rend(); ++window) {
        if (belongs(*window))
            return *window;
    }
    return std::nullopt;
}

bool X11WindowSystem::isRunning(const ApplicationRef& application) {
    return isApplicationRunning(application);
}

std::optional<bool> X11WindowSystem::isFullscreen(WindowId window) {
    std::lock_guard lock(mutex_);
    if (!exists(*connection_, window))
        return std::nullopt;
    const auto states =
        cardinals(*connection_, window, "_NET_WM_STATE", XA_ATOM).value_or(std::vector<unsigned long>{});
    return std::find(states.begin(), states.end(), connection_->atom("_NET_WM_STATE_FULLSCREEN")) !=
           states.end();
}

bool X11WindowSystem::requestFullscreen(WindowId window, bool fullscreen) {
    std::lock_guard lock(mutex_);
    if (!exists(*connection_, window))
        return false;
    const long fullscreenAtom = static_cast<long>(connection_->atom("_NET_WM_STATE_FULLSCREEN"));
    sendRootMessage(*connection_, window, "_NET_WM_STATE", {fullscreen ? 1 : 0, fullscreenAtom, 0, 2});
    return true;
}

std::optional<Rect> X11WindowSystem::frame(WindowId window) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child = 0;
    Status status = 0;
    Bool translated = False;
    const int error = connection_->checked([&] {
        status = XGetWindowAttributes(display, window, &attributes);
        translated = XTranslateCoordinates(display, window, connection_->root(), 0, 0, &x, &y, &child);
    });
    if (error != 0 || status == 0 || !translated)
        return std::nullopt;
    const auto [left, right, top, bottom] = frameExtents(*connection_, window);
    return Rect{static_cast<int>(x - left), static_cast<int>(y - top),
                static_cast<int>(attributes.width + left + right),
                static_cast<int>(attributes.height + top + bottom)};
}

bool X11WindowSystem::moveResize(WindowId window, const Rect& frame) {
    std::lock_guard lock(mutex_);
    if (!exists(*connection_, window))
        return false;
    const auto [left, right, top, bottom] = frameExtents(*connection_, window);
    const long width = std::max(1L, frame.width - left - right);
    const long height = std::max(1L, frame.height - top - bottom);
    // North-west gravity: x and y place the frame's top-left corner. Flags: x, y, width and height given;
    // source 2, a pager acting for the user.
    const long flags = NorthWestGravity | (0xF << 8) | (2 << 12);
    sendRootMessage(*connection_, window, "_NET_MOVERESIZE_WINDOW", {flags, frame.x, frame.y, width, height});
    return true;
}

} // namespace platform
