#include "testing/keyring_prompter.h"

#include "platform/glib_loop_thread.h"

#include <cstdlib>
#include <cstring>
#include <gio/gio.h>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

namespace testing_support {
namespace {

// gcr's prompter protocol: the keyring calls the prompter's methods, the prompter answers each prompt by
// calling back the object the keyring named.
constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";
constexpr const char* kPrompterPath = "/org/gnome/keyring/Prompter";
constexpr const char* kCallbackInterface = "org.gnome.keyring.internal.Prompter.Callback";
constexpr const char* kPrompterInterface = R"(<node>
  <interface name='org.gnome.keyring.internal.Prompter'>
    <method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>
    <method name='PerformPrompt'>
      <arg type='o' name='callback' direction='in'/>
      <arg type='s' name='type' direction='in'/>
      <arg type='a{sv}' name='properties' direction='in'/>
      <arg type='s' name='exchange' direction='in'/>
    </method>
    <method name='StopPrompting'><arg type='o' name='callback' direction='in'/></method>
  </interface>
</node>)";

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";

GDBusConnection* sessionBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    return bus;
}

// A method call that must succeed; its answer, which the caller releases.
GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus, kSecrets, path, interface, method, parameters,
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (answer == nullptr) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    return answer;
}

std::string defaultCollection(GDBusConnection* bus) {
    GVariant* answer = call(bus, kServicePath, kService, "ReadAlias", g_variant_new("(s)", "default"));
    const gchar* path = nullptr;
    g_variant_get(answer, "(&o)", &path);
    std::string collection = path;
    g_variant_unref(answer);
    return collection;
}

} // namespace

struct KeyringPrompter::State {
    Answer answer;
    GDBusConnection* bus = nullptr;
    guint registration = 0;

    mutable std::mutex mutex;
    int shown = 0;
    std::set<std::string> open; // the callback objects of the prompts left open
    std::string lastTitle;

    // Calls the keyring's callback object of a prompt, without waiting for its answer.
    static void callBack(GDBusConnection* bus, const std::string& keyring, const std::string& callback,
                         const char* method, GVariant* parameters) {
        g_dbus_connection_call(bus, keyring.c_str(), callback.c_str(), kCallbackInterface, method, parameters,
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    static GVariant* answered(const char* reply) {
        return g_variant_new("(s@a{sv}s)", reply, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                             "");
    }

    // Each method is answered first: the keyring takes a callback only once the prompting it belongs to has
    // begun.
    static void methodCalled(GDBusConnection* bus, const gchar* keyring, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer self) {
        auto& state = *static_cast<State*>(self);
        const gchar* path = nullptr;
        g_variant_get_child(parameters, 0, "&o", &path);
        const std::string callback = path;
        const std::string caller = keyring;
        const std::string name = method;
        std::string title;
        if (name == "PerformPrompt") {
            GVariant* properties = g_variant_get_child_value(parameters, 2);
            GVariant* titleValue = g_variant_lookup_value(properties, "title", G_VARIANT_TYPE_STRING);
            if (titleValue != nullptr) {
                title = g_variant_get_string(titleValue, nullptr);
                g_variant_unref(titleValue);
            }
            g_variant_unref(properties);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr); // `parameters` and the names go with it

        if (name == "BeginPrompting") {
            callBack(bus, caller, callback, "PromptReady", answered("")); // ready to show prompts
        } else if (name == "PerformPrompt") {
            {
                const std::lock_guard lock(state.mutex);
                ++state.shown;
                state.lastTitle = title;
                if (state.answer == Answer::leaveOpen)
                    state.open.insert(callback);
            }
            if (state.answer == Answer::dismiss)
                callBack(bus, caller, callback, "PromptReady", answered("no"));
        } else if (name == "StopPrompting") {
            {
                const std::lock_guard lock(state.mutex);
                state.open.erase(callback);
            }
            callBack(bus, caller, callback, "PromptDone", g_variant_new("()"));
        }
    }

    // On the prompter's thread, where the bus calls the prompter's methods.
    void serve() {
        bus = sessionBus();
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPrompterInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {&State::methodCalled, nullptr, nullptr, {}};
        registration = g_dbus_connection_register_object(bus, kPrompterPath, node->interfaces[0], &vtable,
                                                         this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GError* error = nullptr;
        // Taken, not queued: a second prompter (the desktop's own) would never be asked.
        GVariant* requested = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", kPrompterName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (requested == nullptr) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error(message);
        }
        guint32 result = 0;
        g_variant_get(requested, "(u)", &result);
        g_variant_unref(requested);
        if (result != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */)
            throw std::runtime_error("another prompter owns the name");
    }
    void stopServing() {
        if (bus == nullptr)
            return;
        if (registration != 0)
            g_dbus_connection_unregister_object(bus, registration);
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", kPrompterName), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (released != nullptr)
            g_variant_unref(released);
        g_object_unref(bus);
    }

    // Last: it ends first, while what the calls it serves use is still there.
    std::optional<platform::GlibLoopThread> thread;
};

KeyringPrompter::KeyringPrompter(Answer answer) : state_(std::make_shared<State>()) {
    state_->answer = answer;
    state_->thread.emplace([state = state_.get()] { state->serve(); },
                           [state = state_.get()] { state->stopServing(); });
}

KeyringPrompter::~KeyringPrompter() = default;

int KeyringPrompter::shown() const {
    const std::lock_guard lock(state_->mutex);
    return state_->shown;
}

bool KeyringPrompter::open() const {
    const std::lock_guard lock(state_->mutex);
    return !state_->open.empty();
}

std::string KeyringPrompter::lastTitle() const {
    const std::lock_guard lock(state_->mutex);
    return state_->lastTitle;
}

void lockKeyring() {
    GDBusConnection* bus = sessionBus();
    try {
        const std::string collection = defaultCollection(bus);
        const gchar* paths[] = {collection.c_str()};
        g_variant_unref(
            call(bus, kServicePath, kService, "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1))));
    } catch (...) {
        g_object_unref(bus);
        throw;
    }
    g_object_unref(bus);
}

void unlockKeyring() {
    const char* password = std::getenv("LUMARET_KEYRING_PASSWORD");
    if (password == nullptr)
        throw std::runtime_error(
            "LUMARET_KEYRING_PASSWORD is not set: run under testing/with-secret-service");
    GDBusConnection* bus = sessionBus();
    try {
        const std::string collection = defaultCollection(bus);
        GVariant* opened = call(bus, kServicePath, kService, "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")));
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        const std::string sessionPath = session;
        g_variant_unref(output);
        g_variant_unref(opened);
        // GNOME Keyring's own interface for unlocking with the password, which asks nobody.
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", sessionPath.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
        g_variant_unref(call(bus, kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                             "UnlockWithMasterPassword",
                             g_variant_new("(o@(oayays))", collection.c_str(), secret)));
    } catch (...) {
        g_object_unref(bus);
        throw;
    }
    g_object_unref(bus);
}

bool keyringLocked() {
    GDBusConnection* bus = sessionBus();
    bool locked = false;
    try {
        const std::string collection = defaultCollection(bus);
        GVariant* answer = call(bus, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        locked = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(answer);
    } catch (...) {
        g_object_unref(bus);
        throw;
    }
    g_object_unref(bus);
    return locked;
}

} // namespace testing_support
