#pragma once

#include <string>
#include <string_view>

namespace vellorquin {

// Binds every stored API key to the origin (scheme, host and port) of the endpoint it was entered for.
class ProviderCredentialIdentity {
public:
    // The lower-case hexadecimal SHA-256 of lower-cased scheme + "://" + lower-cased host + ":" + port, where
    // the port is the written one, else 443 for "https", 80 for "http" and 0 otherwise. Parts of a text that
    // does not parse as a URL are empty, so it hashes "://:0". Never fails.
    static std::string originHash(std::string_view endpoint);
};

} // namespace vellorquin
