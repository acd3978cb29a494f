#pragma once

#include <dbus/dbus.h>
#include <memory>
#include <optional>

// The session bus's accessibility bus launcher (org.a11y.Bus at /org/a11y/bus): it starts the accessibility
// bus and keeps the desktop's switch of assistive technologies, the org.a11y.Status property IsEnabled.
namespace platform::accessibility_bus_launcher {

inline constexpr const char* kName = "org.a11y.Bus";
inline constexpr const char* kPath = "/org/a11y/bus";
inline constexpr const char* kStatusInterface = "org.a11y.Status";
inline constexpr const char* kEnabledProperty = "IsEnabled";
// The launcher starts the accessibility bus when first asked for it, which on a loaded machine takes longer
// than a program's answer may: a question to the launcher is given this long.
inline constexpr int kTimeoutMilliseconds = 2000;

struct CloseConnection {
    void operator()(DBusConnection* connection) const;
};
using SessionBus = std::unique_ptr<DBusConnection, CloseConnection>;

// A private connection to the session bus, which leaves the process alone when the bus goes; none when no
// session bus is there to ask (libdbus would otherwise start a bus of its own, which a question about
// accessibility must not do).
SessionBus connectSessionBus();

// Whether the launcher answers the question for the accessibility bus's address in time.
bool answersAddress(DBusConnection* bus);

// Whether the desktop's assistive technologies are on, asked over `bus`; none when the launcher does not
// answer.
std::optional<bool> readEnabled(DBusConnection* bus);

// The boolean inside the variant at `variant`; none when it holds another type.
std::optional<bool> variantBoolean(DBusMessageIter* variant);

} // namespace platform::accessibility_bus_launcher
