#include "platform/libsecret_secret_store.h"

#include "platform/glib_loop_thread.h"

#include <functional>
#include <libsecret/secret.h>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace platform {
namespace {

const SecretSchema* credentialSchema() {
    static const SecretSchema schema = {"org.vellorquin.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, {}}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Maps a libsecret failure to a status and releases it.
int statusOf(GError* error) {
    int status = secret_status::kFailed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        status = secret_status::kInteractionNotAllowed;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        status = secret_status::kUserCanceled;
    } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
        status = secret_status::kNotAvailable;
    }
    g_error_free(error);
    return status;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, ObjectUnref>;

// The items a search found, in a list of references that it owns.
struct Items {
    Items() = default;
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    ~Items() { g_list_free_full(list, g_object_unref); }
    GList* list = nullptr;
};

// Every item of that service and account, with its secret loaded when it is unlocked. Never asks to unlock.
int search(SecretService* service, const std::string& s, const std::string& a, Items& items) {
    GHashTable* attributes =
        secret_attributes_build(credentialSchema(), "service", s.c_str(), "account", a.c_str(), nullptr);
    GError* error = nullptr;
    items.list = secret_service_search_sync(
        service, credentialSchema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    g_hash_table_unref(attributes);
    return error != nullptr ? statusOf(error) : secret_status::kSuccess;
}

// kSuccess with the secret of the first unlocked item; kInteractionNotAllowed when only locked ones were
// found.
int firstSecret(const Items& items, std::string& data) {
    int status = secret_status::kItemNotFound;
    for (GList* at = items.list; at != nullptr; at = at->next) {
        SecretItem* item = SECRET_ITEM(at->data);
        if (secret_item_get_locked(item)) {
            status = secret_status::kInteractionNotAllowed;
            continue;
        }
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            data.assign(bytes, length);
            secret_value_unref(value);
            return secret_status::kSuccess;
        }
    }
    return status;
}

// Follows the Secret Service on the session bus from a thread and main context of its own, and calls
// `unlocked` there when a collection says it is no longer locked, a collection changed, or the service
// (re)started.
class UnlockWatch {
public:
    explicit UnlockWatch(std::function<void()> unlocked)
        : unlocked_(std::move(unlocked)), thread_([this] { subscribe(); }, [this] { unsubscribe(); }) {}
    UnlockWatch(const UnlockWatch&) = delete;
    UnlockWatch& operator=(const UnlockWatch&) = delete;

private:
    // On the watch's thread, whose main context the bus delivers the signals to.
    void subscribe() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus_ == nullptr)
            return;
        const auto subscribe = [&](const char* sender, const char* interface, const char* member,
                                   const char* path, const char* arg0, GDBusSignalCallback callback) {
            subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, sender, interface, member, path,
                                                                        arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                        callback, this, nullptr));
        };
        subscribe("org.freedesktop.secrets", "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
                  "org.freedesktop.Secret.Collection", &UnlockWatch::propertiesChanged);
        subscribe("org.freedesktop.secrets", "org.freedesktop.Secret.Service", "CollectionChanged",
                  "/org/freedesktop/secrets", nullptr, &UnlockWatch::anyChange);
        subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                  "org.freedesktop.secrets", &UnlockWatch::ownerChanged);
        // The bus takes the match rules in order: once it has answered a later call, they are in place.
        GVariant* answer = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (answer != nullptr)
            g_variant_unref(answer);
    }
    void unsubscribe() {
        for (const guint subscription : subscriptions_)
            g_dbus_connection_signal_unsubscribe(bus_, subscription);
        if (bus_ != nullptr)
            g_object_unref(bus_);
    }

    static void propertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer watch) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
            return;
        GVariant* changed = g_variant_get_child_value(parameters, 1);
        gboolean locked = TRUE;
        const bool said = g_variant_lookup(changed, "Locked", "b", &locked);
        g_variant_unref(changed);
        if (said && !locked)
            static_cast<UnlockWatch*>(watch)->unlocked_();
    }
    static void anyChange(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          gpointer watch) {
        static_cast<UnlockWatch*>(watch)->unlocked_();
    }
    static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer watch) {
        const gchar* owner = nullptr;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
            g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
        if (owner != nullptr && *owner != '\0')
            static_cast<UnlockWatch*>(watch)->unlocked_();
    }

    std::function<void()> unlocked_;
    GDBusConnection* bus_ = nullptr;
    std::vector<guint> subscriptions_;
    GlibLoopThread thread_; // last: it ends first, while what its calls use is still there
};

} // namespace

// Whether prompts may be shown, and the calls that wait on one, each in a main context of its own that
// stopPrompting() wakes.
struct LibsecretSecretStore::Prompts {
    std::mutex mutex;
    std::unordered_set<GMainContext*> waiting;
    bool stopped = false;

    bool mayAsk() {
        const std::lock_guard lock(mutex);
        return !stopped;
    }
};

namespace {

// The outcome of an unlock, filled in on the main context of the call that waits for it.
struct Unlocking {
    bool ended = false;
    gint count = 0;
    int failure = secret_status::kSuccess;

    static void answered(GObject* service, GAsyncResult* result, gpointer unlocking) {
        auto& outcome = *static_cast<Unlocking*>(unlocking);
        GList* unlocked = nullptr;
        GError* error = nullptr;
        outcome.count = secret_service_unlock_finish(SECRET_SERVICE(service), result, &unlocked, &error);
        g_list_free_full(unlocked, g_object_unref);
        if (error != nullptr)
            outcome.failure = statusOf(error);
        outcome.ended = true;
    }
};

} // namespace

LibsecretSecretStore::LibsecretSecretStore(std::string collection)
    : collection_(std::move(collection)), prompts_(std::make_shared<Prompts>()) {}

// A search first, which never asks; only when it finds the item locked, and asking is allowed, an unlock of
// the items found, which the desktop's prompt answers; then the search again.
int LibsecretSecretStore::lookup(std::string_view service, std::string_view account, std::string& data,
                                 UnlockPrompt prompt) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    const Service secrets(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (error != nullptr)
        return statusOf(error);
    Items found;
    if (const int status = search(secrets.get(), s, a, found); status != secret_status::kSuccess)
        return status;
    const int status = firstSecret(found, data);
    if (status != secret_status::kInteractionNotAllowed || prompt == UnlockPrompt::never)
        return status;

    // The unlock is awaited here rather than through its synchronous call, so that stopPrompting() can end
    // the wait. It leaves the prompt to the user instead of dismissing it: GNOME Keyring 42 aborts when a
    // client dismisses the prompt it shows. An unlock left so is never freed: it ends, if ever, in a main
    // context that nothing runs any more.
    GMainContext* context = g_main_context_new();
    {
        const std::lock_guard lock(prompts_->mutex);
        if (prompts_->stopped) {
            g_main_context_unref(context);
            return status;
        }
        prompts_->waiting.insert(context);
    }
    g_main_context_push_thread_default(context);
    auto* unlocking = new Unlocking;
    secret_service_unlock(secrets.get(), found.list, nullptr, &Unlocking::answered, unlocking);
    while (!unlocking->ended && prompts_->mayAsk())
        g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    {
        const std::lock_guard lock(prompts_->mutex);
        prompts_->waiting.erase(context);
    }
    g_main_context_unref(context);
    if (!unlocking->ended)
        return secret_status::kUserCanceled;
    const Unlocking outcome = *unlocking;
    delete unlocking;
    if (outcome.failure != secret_status::kSuccess)
        return outcome.failure;
    if (outcome.count == 0)
        return secret_status::kUserCanceled; // the user dismissed the prompt
    Items again;
    if (const int searched = search(secrets.get(), s, a, again); searched != secret_status::kSuccess)
        return searched;
    return firstSecret(again, data);
}

int LibsecretSecretStore::store(std::string_view service, std::string_view account, std::string_view data) {
    if (!prompts_->mayAsk())
        return secret_status::kUserCanceled;
    const std::string s(service), a(account);
    const std::string label = s + " " + a;
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item, so there is never more than one.
    const gboolean ok = secret_password_store_binary_sync(
        credentialSchema(), collection_.empty() ? SECRET_COLLECTION_DEFAULT : collection_.c_str(),
        label.c_str(), value, nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr)
        return statusOf(error);
    return ok ? secret_status::kSuccess : secret_status::kFailed;
}

int LibsecretSecretStore::remove(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(credentialSchema(), nullptr, &error, "service",
                                                        s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr)
        return statusOf(error);
    return removed ? secret_status::kSuccess : secret_status::kItemNotFound;
}

std::shared_ptr<void> LibsecretSecretStore::watchUnlocks(std::function<void()> unlocked) {
    return std::make_shared<UnlockWatch>(std::move(unlocked));
}

void LibsecretSecretStore::stopPrompting() {
    const std::lock_guard lock(prompts_->mutex);
    prompts_->stopped = true;
    for (GMainContext* waiting : prompts_->waiting)
        g_main_context_wakeup(waiting);
}

} // namespace platform
