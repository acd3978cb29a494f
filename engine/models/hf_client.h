#pragma once

#include "engine/models/model_registry.h"
#include "engine/models/retry_policy.h"
#include "platform/http.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// The connection settings of model-hub requests (the session a download runs on). Tests give their own
// sleeper so that waits between attempts are recorded instead of slept.
struct HubSession {
    // Hub downloads follow redirects (the hub sends files from a content host); credentials never follow
    // to another origin.
    platform::RedirectPolicy redirects = platform::RedirectPolicy::follow();
    RetryPolicy::Sleeper sleeper = RetryPolicy::sleep;
};

// What every network operation of the model repository shares: the process session, the offline switch, the
// access token, the Retry-After and Link readers and HTML sniffing. All members may be called from any
// thread.
class HFClient {
public:
    HFClient() = delete;

    // Made once per process. Its creation reads the proxy settings once and logs them; libcurl applies the
    // same two variables to every request.
    static const HubSession& session();

    // While on, every network operation of the model repository refuses to run.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // HF_TOKEN, HUGGING_FACE_HUB_TOKEN or HUGGINGFACEHUB_API_TOKEN, unchanged (an empty one counts).
    static std::optional<std::string> huggingFaceToken();

    // Adds "Authorization: Bearer <token>" when there is a token and the request goes to the registry's own
    // origin (scheme, host and port) over HTTPS, or to it on this computer (loopback). A token never travels
    // in the clear or to another origin, so a plain-HTTP mirror gets none.
    static void authorize(platform::HttpRequest& request);
    static bool mayCarryToken(std::string_view url);

    // Seconds from the "Retry-After" header: a number (negative or not-a-number gives 0), or an HTTP date
    // ("EEE, dd MMM yyyy HH:mm:ss zzz", in GMT) measured from `now` (a past date gives 0). No value when the
    // header is absent or reads as neither.
    static std::optional<double>
    retryAfter(const platform::HttpHeaders& headers,
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // The target of the first link of the "Link" header whose relation includes "next"; no value when there
    // is none or that target is not a valid URL.
    static std::optional<std::string> nextPageURL(const platform::HttpHeaders& headers);

    // The first 512 bytes, trimmed and lower-cased, begin like an HTML or XML document.
    static bool looksLikeHTML(std::string_view body);

    // Throws DownloadError::htmlErrorResponse for a body that begins with "<" (an HTML or XML page where JSON
    // was expected), with the first 100 characters as the snippet.
    static void validateJSONResponse(std::string_view body, std::string_view path);
};

} // namespace corvenna
