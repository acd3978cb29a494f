#pragma once

#include "platform/error.h"
#include "platform/url.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// What went wrong in the transport, for callers that react to some failures in their own words.
enum class HttpErrorKind {
    cancelled,
    timedOut,
    cannotFindHost,         // name resolution failed (of the server or of the proxy)
    cannotConnect,          // the connection was refused or could not be opened
    secureConnectionFailed, // TLS handshake or certificate failure
    connectionLost,         // the connection broke, or closed without a complete reply
    badServerResponse,      // the reply is not valid HTTP, or a resumed download starts at the wrong place
    tooLarge,               // the reply exceeds the caller's size limit
    tooManyRedirects,
    unsupportedUrl, // not an http or https address
    badUrl,
    invalidRequest, // a header the request cannot carry (a line break in a value, a bad name)
    fileError,      // the download file could not be opened or written
    other,
};

// A transfer that did not produce a reply. what() is a complete English sentence for the user.
class HttpError : public Error {
public:
    HttpError(HttpErrorKind kind, const std::string& message) : Error(message), kind_(kind) {}
    HttpErrorKind kind() const noexcept { return kind_; }

private:
    HttpErrorKind kind_;
};

// Header fields in the order they were added; names compare without regard to ASCII case.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}
    explicit HttpHeaders(std::vector<Field> fields) : fields_(std::move(fields)) {}

    void add(std::string name, std::string value);
    // Replaces every field of that name by one with this value.
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);

    bool contains(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const; // the first field of that name
    std::vector<std::string> values(std::string_view name) const;  // all of them, in order
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    friend bool operator==(const HttpHeaders&, const HttpHeaders&) = default;

private:
    std::vector<Field> fields_;
};

// What a request does with a 3xx reply that carries a Location. A redirect that is not followed is returned
// as the reply itself, and its target is never contacted. Only http and https targets are ever followed.
class RedirectPolicy {
public:
    static RedirectPolicy refuse();
    static RedirectPolicy follow();
    // Follows only to targets whose host equals one of `hosts` (ASCII case ignored), over https unless
    // `httpsOnly` is false.
    static RedirectPolicy followToHosts(std::vector<std::string> hosts, bool httpsOnly = true);
    // Follows only to targets the predicate accepts. It sees the absolute target, components as sent.
    static RedirectPolicy followIf(std::function<bool(const Url&)> allow);

    bool allows(const Url& target) const;

private:
    explicit RedirectPolicy(std::function<bool(const Url&)> allow) : allow_(std::move(allow)) {}
    std::function<bool(const Url&)> allow_; // empty: refuse everything
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body; // sent as is; a POST, PUT or PATCH sends it even when empty
    RedirectPolicy redirects = RedirectPolicy::refuse();
    // Fails the request when no byte moved either way for this long, connecting included; a slow upload or
    // download that keeps moving is never cut. Http::kDefaultIdleTimeout when not set.
    std::optional<std::chrono::milliseconds> idleTimeout;
    // Fails the whole exchange, redirects included, after this long. No limit when not set.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // A reply body (for a download: the whole file, resumed part included) above this fails the request
    // with tooLarge; an announced Content-Length above it fails before the body is read. No limit when not
    // set.
    std::optional<std::uint64_t> maximumResponseBytes;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
    std::string url; // where the reply came from, after any redirects followed
};

struct HttpProgress {
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesToSend = 0;
    std::uint64_t bytesReceived = 0;            // of a download: the whole file so far, resumed part included
    std::optional<std::uint64_t> bytesExpected; // from Content-Length (plus the resumed part)
};
using HttpProgressHandler = std::function<void(const HttpProgress&)>;

struct HttpDownloadOptions {
    // Keeps the bytes already in the file and asks for the rest with a Range header; a server that answers
    // 200 instead of 206 sends the whole file, which then replaces the old bytes.
    bool resume = false;
    // Called on the calling thread with the status and headers of each reply that is not a redirect, before
    // anything is written to the file (for example to keep the reply's validator for a later resume).
    std::function<void(int status, const HttpHeaders& headers)> onResponse = nullptr;
    // Called on the calling thread with each piece of a 2xx reply's body once it is in the file, in order
    // (for example to hash the file as it arrives); a resumed reply's kept bytes are not given again. Must
    // not throw.
    std::function<void(std::string_view bytes)> onBytes = nullptr;
};

struct HttpDownload {
    // A 2xx reply's body went to the file and `body` is empty; any other reply's body is here and the file
    // was not touched.
    HttpResponse response;
    std::uint64_t resumedFrom = 0;  // bytes kept from before (206 replies only)
    std::uint64_t bytesWritten = 0; // bytes this call appended
};

// Blocking HTTP(S) requests over libcurl, one connection per request: no connection, cookie or cache state is
// shared between requests. Proxies come from the environment as libcurl reads it (http_proxy, https_proxy,
// all_proxy, no_proxy); a proxy setting that cannot be read as an address fails the request with badUrl
// before anything is sent. Safe to call from any number of threads at once. A stop request on `stop` ends the
// transfer promptly with HttpErrorKind::cancelled; the progress handler runs on the calling thread.
class Http {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{60'000};
    static constexpr int kMaximumRedirects = 20;

    // Any status is a reply; only a failed transfer throws HttpError.
    static HttpResponse send(const HttpRequest& request, std::stop_token stop = {},
                             const HttpProgressHandler& progress = {});

    // Like send, but streams the body of a 2xx reply into `file` (created 0600, never through a symbolic
    // link). On failure or cancellation the bytes received so far stay in the file for a later resume.
    static HttpDownload download(const HttpRequest& request, const std::filesystem::path& file,
                                 HttpDownloadOptions options = {}, std::stop_token stop = {},
                                 const HttpProgressHandler& progress = {});
};

} // namespace platform
