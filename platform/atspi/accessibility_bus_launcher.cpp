#include "platform/atspi/accessibility_bus_launcher.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace platform::accessibility_bus_launcher {
namespace {

// Whether a session bus is there to ask, without starting one ("autolaunch").
bool hasSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat facts {};
    return runtime != nullptr && *runtime != '\0' &&
           ::stat((std::string(runtime) + "/bus").c_str(), &facts) == 0 && S_ISSOCK(facts.st_mode);
}

struct UnrefMessage {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, UnrefMessage>;

// The launcher's reply to `member` of `interface`, with the status property's name as its argument when one
// is given; none when no reply comes in time.
Message call(DBusConnection* bus, const char* interface, const char* member, const char* property) {
    const Message message(dbus_message_new_method_call(kName, kPath, interface, member));
    if (!message)
        return nullptr;
    if (property != nullptr)
        dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &kStatusInterface, DBUS_TYPE_STRING,
                                 &property, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    Message reply(
        dbus_connection_send_with_reply_and_block(bus, message.get(), kTimeoutMilliseconds, &error));
    dbus_error_free(&error);
    return reply;
}

} // namespace

void CloseConnection::operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

SessionBus connectSessionBus() {
    if (!hasSessionBus())
        return nullptr;
    DBusError error;
    dbus_error_init(&error);
    SessionBus bus(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
    dbus_error_free(&error);
    if (bus)
        dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    return bus;
}

bool answersAddress(DBusConnection* bus) {
    return call(bus, kName, "GetAddress", nullptr) != nullptr;
}

std::optional<bool> readEnabled(DBusConnection* bus) {
    const Message reply = call(bus, "org.freedesktop.DBus.Properties", "Get", kEnabledProperty);
    DBusMessageIter iter;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT)
        return std::nullopt;
    return variantBoolean(&iter);
}

std::optional<bool> variantBoolean(DBusMessageIter* variant) {
    DBusMessageIter inside;
    dbus_message_iter_recurse(variant, &inside);
    if (dbus_message_iter_get_arg_type(&inside) != DBUS_TYPE_BOOLEAN)
        return std::nullopt;
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&inside, &value);
    return value != FALSE;
}

} // namespace platform::accessibility_bus_launcher
