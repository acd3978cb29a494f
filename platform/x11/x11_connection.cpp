#include "platform/x11/x11_connection.h"

#include "platform/error.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace platform::x11 {

namespace {

std::mutex connectionsMutex;
std::unordered_map<Display*, Connection*> connections;
XErrorHandler previousHandler = nullptr;

int routeError(Display* display, XErrorEvent* error) {
    Connection* owner = nullptr;
    {
        std::lock_guard lock(connectionsMutex);
        if (auto found = connections.find(display); found != connections.end())
            owner = found->second;
    }
    if (owner != nullptr) {
        owner->recordError(*error);
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

// Puts the routing handler on top again if another library has replaced it since, keeping theirs for the
// errors of their connections.
void installHandler() {
    std::lock_guard lock(connectionsMutex);
    XErrorHandler old = XSetErrorHandler(&routeError);
    if (old != &routeError)
        previousHandler = old;
}

} // namespace

Connection::Connection(const char* displayName) {
    display_ = XOpenDisplay(displayName);
    if (display_ == nullptr) {
        const char* name = displayName != nullptr ? displayName : std::getenv("DISPLAY");
        throw Error("Cannot connect to the X display " +
                    std::string(name != nullptr ? name : "(DISPLAY unset)") + ".");
    }
    root_ = DefaultRootWindow(display_);
    {
        std::lock_guard lock(connectionsMutex);
        connections[display_] = this;
    }
    installHandler();
}

Connection::~Connection() {
    XCloseDisplay(display_);
    std::lock_guard lock(connectionsMutex);
    connections.erase(display_);
}

Atom Connection::atom(const std::string& name) {
    if (auto found = atoms_.find(name); found != atoms_.end())
        return found->second;
    const Atom value = XInternAtom(display_, name.c_str(), False);
    atoms_.emplace(name, value);
    return value;
}

int Connection::checked(const std::function<void()>& work) {
    installHandler();
    XSync(display_, False);
    firstError_ = 0;
    work();
    XSync(display_, False);
    return firstError_;
}

void Connection::recordError(const XErrorEvent& error) {
    if (firstError_ == 0)
        firstError_ = error.error_code;
}

} // namespace platform::x11
