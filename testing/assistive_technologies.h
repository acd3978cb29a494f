#pragma once

// The private session's accessibility, as testing/with-x11-display sets it up: the switch of its assistive
// technologies, as the desktop's accessibility settings turn it (the accessibility bus's IsEnabled, which
// with-x11-display turns on), and the bus launcher's process, which tests may hold stopped.

#include "platform/subprocess.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// The first line of dbus-send's literal reply to a call on the session bus; throws with `failure` when the
// call does not succeed.
inline std::string sessionBusReply(const std::vector<std::string>& call, const char* failure) {
    platform::SpawnOptions options;
    options.executable = "/usr/bin/dbus-send";
    options.arguments = {"--session", "--print-reply=literal"};
    options.arguments.insert(options.arguments.end(), call.begin(), call.end());
    options.environment = platform::currentEnvironment();
    options.standardOutput = platform::Redirect::pipe();
    platform::Subprocess sender(options);
    // A reply of one string ends without a line feed: everything is read until the output closes.
    const std::string output = sender.readToEnd(std::chrono::seconds(30)).bytes;
    if (sender.wait().status != 0)
        throw std::runtime_error(failure);
    return output.substr(0, output.find('\n'));
}

inline void setAssistiveTechnologies(bool on) {
    sessionBusReply({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                     "string:org.a11y.Status", "string:IsEnabled",
                     std::string("variant:boolean:") + (on ? "true" : "false")},
                    "The accessibility bus did not take its switch.");
}

// The process of the accessibility bus launcher: the owner of its name on the session bus.
inline pid_t accessibilityBusLauncher() {
    // The reply reads "   uint32 <pid>".
    const std::string reply =
        sessionBusReply({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.a11y.Bus"},
                        "The session bus did not name the accessibility bus launcher.");
    const auto number = reply.find_last_of(' ');
    if (number == std::string::npos)
        throw std::runtime_error("The session bus did not name the accessibility bus launcher.");
    return static_cast<pid_t>(std::stol(reply.substr(number + 1)));
}

// Holds a process stopped, as a loaded machine may leave it unscheduled, until the holder ends.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) {
        if (::kill(pid_, SIGSTOP) != 0)
            throw std::runtime_error("The process could not be stopped.");
    }
    ~StoppedProcess() { ::kill(pid_, SIGCONT); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

private:
    pid_t pid_;
};

} // namespace testing_support
