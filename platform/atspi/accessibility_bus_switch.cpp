#include "platform/atspi/accessibility_bus_switch.h"

#include "platform/atspi/accessibility_bus_launcher.h"
#include "platform/change_observers.h"
#include "platform/error.h"
#include "platform/file_descriptor.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace launcher = accessibility_bus_launcher;

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kBus = "org.freedesktop.DBus";

// The switch's new value when the signal carries it: PropertiesChanged(interface, {name: value}, [names]).
std::optional<bool> enabledIn(DBusMessage* changed) {
    DBusMessageIter arguments;
    const char* interface = nullptr;
    if (!dbus_message_iter_init(changed, &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_STRING)
        return std::nullopt;
    dbus_message_iter_get_basic(&arguments, &interface);
    if (std::strcmp(interface, launcher::kStatusInterface) != 0 || !dbus_message_iter_next(&arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY)
        return std::nullopt;
    DBusMessageIter entries;
    for (dbus_message_iter_recurse(&arguments, &entries);
         dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        const char* name = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            continue;
        dbus_message_iter_get_basic(&entry, &name);
        if (std::strcmp(name, launcher::kEnabledProperty) == 0 && dbus_message_iter_next(&entry) &&
            dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT)
            return launcher::variantBoolean(&entry);
    }
    return std::nullopt;
}

} // namespace

// What the main thread knows; readings from the watch are posted to it.
struct AccessibilityBusSwitch::State {
    std::optional<bool> enabled;
    ChangeObservers observers;
    bool active = true; // until the switch goes

    void take(bool reading) {
        if (!active || enabled == reading)
            return;
        enabled = reading;
        observers.notify();
    }
};

// The connection's thread: it waits in poll for the bus or for its end, and posts each reading.
class AccessibilityBusSwitch::Watch {
public:
    Watch(MainQueue& queue, std::shared_ptr<State> state)
        : queue_(queue), state_(std::move(state)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_.get() < 0)
            throwErrno("Following the accessibility switch");
        thread_ = std::thread([this] { run(); });
    }

    ~Watch() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    void post(bool reading) {
        queue_.post([state = state_, reading] { state->take(reading); });
    }

    void run() {
        const launcher::SessionBus bus = launcher::connectSessionBus();
        if (!bus) {
            post(false);
            return;
        }
        DBusConnection* connection = bus.get();
        // Both matches are in place before the first reading: the bus handles them in the order sent, so no
        // change after that reading is missed.
        const std::string changes = std::string("type='signal',sender='") + launcher::kName + "',path='" +
                                    launcher::kPath + "',interface='" + kProperties +
                                    "',member='PropertiesChanged',arg0='" + launcher::kStatusInterface + "'";
        const std::string owner = std::string("type='signal',sender='") + kBus + "',interface='" + kBus +
                                  "',member='NameOwnerChanged',arg0='" + launcher::kName + "'";
        dbus_bus_add_match(connection, changes.c_str(), nullptr);
        dbus_bus_add_match(connection, owner.c_str(), nullptr);
        post(launcher::readEnabled(connection).value_or(false));

        int fd = -1;
        if (!dbus_connection_get_unix_fd(connection, &fd))
            return;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        for (;;) {
            // Every message read so far is handled before waiting: a reply awaited meanwhile may have brought
            // signals along.
            while (DBusMessage* message = dbus_connection_pop_message(connection)) {
                handle(connection, message);
                dbus_message_unref(message);
            }
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            if (!dbus_connection_read_write(connection, 0))
                return; // the session bus is gone: the desktop session is ending
        }
    }

    void handle(DBusConnection* connection, DBusMessage* message) {
        if (dbus_message_is_signal(message, kProperties, "PropertiesChanged")) {
            if (const auto reading = enabledIn(message))
                post(*reading);
            return;
        }
        const char* name = nullptr;
        const char* before = nullptr;
        const char* now = nullptr;
        // The launcher started anew (its switch was never announced to us) or ended.
        if (dbus_message_is_signal(message, kBus, "NameOwnerChanged") &&
            dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                                  DBUS_TYPE_STRING, &now, DBUS_TYPE_INVALID) &&
            std::strcmp(name, launcher::kName) == 0)
            post(*now != '\0' && launcher::readEnabled(connection).value_or(false));
    }

    MainQueue& queue_;
    std::shared_ptr<State> state_;
    FileDescriptor wake_;
    std::thread thread_;
};

AccessibilityBusSwitch::AccessibilityBusSwitch(MainQueue& queue)
    : state_(std::make_shared<State>()), watch_(std::make_unique<Watch>(queue, state_)) {}

AccessibilityBusSwitch::~AccessibilityBusSwitch() {
    state_->active = false;
    watch_.reset();
}

std::optional<bool> AccessibilityBusSwitch::enabled() const {
    return state_->enabled;
}

std::shared_ptr<void> AccessibilityBusSwitch::observeChanges(std::function<void()> changed) {
    return state_->observers.add(std::move(changed));
}

} // namespace platform
