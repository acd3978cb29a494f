#pragma once

#include "platform/json.h"
#include "platform/uuid.h"

#include <string>
#include <string_view>

namespace vellorquin {

// A saved provider connection. Its key lives in the secret store, never in the library document.
struct ProviderConnection {
    platform::Uuid id = platform::Uuid::random();
    std::string name;
    std::string kind; // "speech" or "rewrite"; other texts load but do not validate
    std::string endpoint;
    std::string model;

    static constexpr std::string_view kInvalidMessage =
        "Give this connection a name, supported purpose, endpoint and model.";

    friend bool operator==(const ProviderConnection&, const ProviderConnection&) = default;

    // Throws AppError with kInvalidMessage unless the kind is exactly "speech" or "rewrite", the name and the
    // model are not blank and the endpoint, as written, parses as a URL; then the endpoint policy's
    // ProviderError passes through.
    void validate() const;

    // "connection-" + the id in lower case + "-" + the origin hash of the endpoint, so that the key is bound
    // to the scheme, host and port it was entered for.
    std::string keychainAccount() const;

    // All five keys are required.
    static ProviderConnection fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin
