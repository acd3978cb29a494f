#include "app/library/provider_connection.h"

#include "app/library/app_error.h"
#include "app/library/provider_credential_identity.h"
#include "app/library/provider_http.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace vellorquin {

ProviderConnection ProviderConnection::fromJson(const platform::Json& json, std::string_view path) {
    platform::JsonObjectReader reader(json, path);
    return ProviderConnection{reader.required<platform::Uuid>("id"), reader.required<std::string>("name"),
                              reader.required<std::string>("kind"), reader.required<std::string>("endpoint"),
                              reader.required<std::string>("model")};
}

platform::Json ProviderConnection::toJson() const {
    return {{"id", id.string()}, {"name", name}, {"kind", kind}, {"endpoint", endpoint}, {"model", model}};
}

void ProviderConnection::validate() const {
    const bool purposeKnown = kind == "speech" || kind == "rewrite";
    if (!purposeKnown || platform::unicode::trimmed(name).empty() ||
        platform::unicode::trimmed(model).empty())
        throw AppError(std::string(kInvalidMessage));
    const auto url = platform::Url::parse(endpoint);
    if (!url)
        throw AppError(std::string(kInvalidMessage));
    ProviderHTTP::validate(*url);
}

std::string ProviderConnection::keychainAccount() const {
    return "connection-" + platform::unicode::lowercased(id.string()) + "-" +
           ProviderCredentialIdentity::originHash(endpoint);
}

} // namespace vellorquin
