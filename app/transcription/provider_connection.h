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

    friend bool operator==(const ProviderConnection&, const ProviderConnection&) = default;

    // All five keys are required.
    static ProviderConnection fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;
};

} // namespace vellorquin
