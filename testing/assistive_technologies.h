#pragma once

// The switch of the private session's assistive technologies, as the desktop's accessibility settings turn
// it: the accessibility bus's IsEnabled (testing/with-x11-display turns it on).

#include "platform/subprocess.h"

#include <stdexcept>
#include <string>

namespace testing_support {

inline void setAssistiveTechnologies(bool on) {
    platform::SpawnOptions options;
    options.executable = "/usr/bin/dbus-send";
    options.arguments = {"--session",
                         "--print-reply",
                         "--dest=org.a11y.Bus",
                         "/org/a11y/bus",
                         "org.freedesktop.DBus.Properties.Set",
                         "string:org.a11y.Status",
                         "string:IsEnabled",
                         std::string("variant:boolean:") + (on ? "true" : "false")};
    options.environment = platform::currentEnvironment();
    options.standardOutput = platform::Redirect::null();
    platform::Subprocess sender(options);
    if (sender.wait().status != 0)
        throw std::runtime_error("The accessibility bus did not take its switch.");
}

} // namespace testing_support
