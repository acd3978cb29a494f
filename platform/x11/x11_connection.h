#pragma once

#include <X11/Xlib.h>
#include <functional>
#include <map>
#include <string>

namespace platform::x11 {

// One connection to the X server. Xlib reports errors through one handler for the whole process; this class
// routes the errors of its own connection to itself, so a refused request (a key another program has
// grabbed, a window that has just gone away) is an answer to check instead of the end of the process.
// Use a connection from one thread at a time.
class Connection {
public:
    // Opens `displayName`, or $DISPLAY when it is null. Throws platform::Error when no X server answers.
    explicit Connection(const char* displayName = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return root_; }
    int fileDescriptor() const { return ConnectionNumber(display_); }

    // The atom of `name`, created when missing; cached.
    Atom atom(const std::string& name);

    // Runs the requests of `work`, waits until the server has handled them and returns the code of the first
    // error they caused, 0 when none did.
    int checked(const std::function<void()>& work);

    // Called by the process-wide handler.
    void recordError(const XErrorEvent& error);

private:
    Display* display_ = nullptr;
    Window root_ = 0;
    int firstError_ = 0;
    std::map<std::string, Atom> atoms_;
};

} // namespace platform::x11
