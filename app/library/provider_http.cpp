#include "app/library/provider_http.h"

#include "app/library/provider_error.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>

namespace vellorquin {
namespace {

constexpr std::array<std::string_view, 4> kLoopbackHosts = {"localhost", "127.0.0.1", "::1", "[::1]"};

std::string_view statusDetail(int status) {
    switch (status) {
    case 401:
    case 403:
        return "Check the API key and model access.";
    case 413:
        return "The audio file exceeds this provider's upload limit.";
    case 429:
        return "Check your quota or retry later.";
    default:
        return "Check the endpoint and provider status.";
    }
}

} // namespace

void ProviderHTTP::validate(const platform::Url& url) {
    const std::string host = url.host ? platform::unicode::lowercased(*url.host) : std::string();
    const bool loopback =
        url.host && std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), host) != kLoopbackHosts.end();
    const bool schemeAccepted = url.scheme == "https" || (url.scheme == "http" && loopback);
    // An "@" with nothing before it still marks user information, and is refused like any other.
    const bool credentialsFree = !url.user && !url.password;
    if (!schemeAccepted || !url.host || url.host->empty() || !credentialsFree) {
        throw ProviderError(std::string(kEndpointRefused));
    }
}

std::string ProviderHTTP::send(platform::HttpRequest request, std::stop_token stop) {
    // A redirect would carry the key and the body to a host the user never chose.
    request.redirects = platform::RedirectPolicy::refuse();
    if (!request.idleTimeout)
        request.idleTimeout = kRequestTimeout;
    request.totalTimeout = std::min<std::chrono::milliseconds>(
        request.totalTimeout.value_or(kResourceTimeout), kResourceTimeout);
    request.maximumResponseBytes.reset();

    platform::HttpResponse response = platform::Http::send(request, std::move(stop));
    if (response.status < 100)
        throw ProviderError(std::string(kInvalidResponse));
    if (response.status >= 200 && response.status <= 299)
        return std::move(response.body);
    throw ProviderError(statusMessage(response.status));
}

std::string ProviderHTTP::statusMessage(int status) {
    return "Provider request failed (HTTP " + std::to_string(status) + "). " +
           std::string(statusDetail(status));
}

} // namespace vellorquin
