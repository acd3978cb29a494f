#pragma once

#include "platform/http.h"
#include "platform/url.h"

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace vellorquin {

// The one way a request that carries a user's key leaves the application, and the one rule for the
// endpoints it may go to.
class ProviderHTTP {
public:
    static constexpr std::string_view kEndpointRefused =
        "Use an HTTPS endpoint, or HTTP on localhost for a local model server.";
    static constexpr std::string_view kInvalidResponse = "The provider returned an invalid response.";

    // Idle time between data unless the caller's request sets its own, and the limit of the whole exchange.
    static constexpr std::chrono::seconds kRequestTimeout{120};
    static constexpr std::chrono::seconds kResourceTimeout{600};

    // HTTPS to any host, plain HTTP only to "localhost", "127.0.0.1" or the IPv6 loopback, and a host without
    // user name or password. The scheme must be written in lower case; the host's case does not matter.
    // Throws ProviderError with kEndpointRefused otherwise.
    static void validate(const platform::Url& url);

    // Sends the caller's request (method, headers, body and idle time-out are theirs) on a connection of its
    // own, never following a redirect, and returns the body of a 2xx reply. Any other status throws
    // ProviderError with statusMessage; the reply body never goes into a message. A failed transfer
    // (connection, time-out, TLS, cancellation through `stop`) throws the platform's HttpError unchanged.
    // It does not check the endpoint: callers build requests from endpoints that passed validate.
    static std::string send(platform::HttpRequest request, std::stop_token stop = {});

    // "Provider request failed (HTTP <status>). " and the detail for that status.
    static std::string statusMessage(int status);
};

} // namespace vellorquin
