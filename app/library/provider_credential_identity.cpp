#include "app/library/provider_credential_identity.h"

#include "platform/crypto.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace vellorquin {
std::string ProviderCredentialIdentity::originHash(std::string_view endpoint) {
    const auto url = platform::Url::parse(endpoint);
    const std::string scheme =
        url && url->scheme ? platform::unicode::lowercased(*url->scheme) : std::string();
    const std::string host = url && url->host ? platform::unicode::lowercased(*url->host) : std::string();
    int port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
    if (url && url->port)
        port = *url->port;
    return platform::crypto::sha256Hex(scheme + "://" + host + ":" + std::to_string(port));
}

} // namespace vellorquin
