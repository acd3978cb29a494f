#include "platform/libsecret_secret_store.h"

#include <libsecret/secret.h>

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

} // namespace

LibsecretSecretStore::LibsecretSecretStore(std::string collection) : collection_(std::move(collection)) {}

int LibsecretSecretStore::lookup(std::string_view service, std::string_view account, std::string& data) {
    const std::string s(service), a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credentialSchema(), nullptr, &error, "service",
                                                            s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr)
        return statusOf(error);
    if (value == nullptr)
        return secret_status::kItemNotFound;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    data.assign(bytes, length);
    secret_value_unref(value);
    return secret_status::kSuccess;
}

int LibsecretSecretStore::store(std::string_view service, std::string_view account, std::string_view data) {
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

} // namespace platform
