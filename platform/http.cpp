#include "platform/http.h"

#include "platform/ascii.h"
#include "platform/file_descriptor.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view trimmedSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

void initializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw HttpError(HttpErrorKind::other, "The network library could not be initialised.");
        }
    });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// How messages name a server or proxy: the host as written, and the port when one was written (never the
// user information). Nothing when the address names no host.
std::optional<std::string> hostAndPort(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->host || parsed->host->empty())
        return std::nullopt;
    std::string name = parsed->hostIsIpLiteral() ? "[" + *parsed->host + "]" : *parsed->host;
    if (parsed->port)
        name += ":" + std::to_string(*parsed->port);
    return name;
}

std::string serverName(std::string_view url) {
    return hostAndPort(url).value_or("the server");
}

// A variable as libcurl reads it: an empty value counts as unset.
std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// A no_proxy entry for a host written as an IPv4 address: an address with an optional prefix length (none,
// or 0, compares every bit).
bool coversAddress(const in_addr& host, std::string_view entry) {
    const auto slash = entry.find('/');
    const int bits =
        slash == std::string_view::npos ? 0 : std::atoi(std::string(entry.substr(slash + 1)).c_str());
    in_addr network{};
    if (bits < 0 || bits > 32 ||
        ::inet_pton(AF_INET, std::string(entry.substr(0, slash)).c_str(), &network) != 1)
        return false;
    const std::uint32_t mask = bits == 0 ? 0xffffffffu : 0xffffffffu << (32 - bits);
    return ((ntohl(host.s_addr) ^ ntohl(network.s_addr)) & mask) == 0;
}

// A no_proxy entry for a host name (IPv6 addresses included, compared as written): the name itself or a
// domain above it, letter case and a leading or trailing dot ignored.
bool coversName(std::string_view host, std::string_view entry) {
    if (entry.ends_with('.'))
        entry.remove_suffix(1);
    if (entry.starts_with('.'))
        entry.remove_prefix(1);
    if (entry.size() == host.size())
        return ascii::equalsIgnoringCase(entry, host);
    return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
           ascii::equalsIgnoringCase(entry, host.substr(host.size() - entry.size()));
}

// libcurl's no_proxy rule: "*" alone exempts every host; otherwise entries separated by commas or blanks.
bool exemptFromProxy(std::string_view host, std::string_view noProxy) {
    if (noProxy == "*")
        return true;
    in_addr address{};
    const bool ipv4 = ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
    if (!ipv4 && host.ends_with('.'))
        host.remove_suffix(1);
    for (std::size_t at = 0; at < noProxy.size();) {
        const auto end = std::min(noProxy.find_first_of(", \t", at), noProxy.size());
        const std::string_view entry = noProxy.substr(at, end - at);
        at = end + 1;
        if (!entry.empty() && (ipv4 ? coversAddress(address, entry) : coversName(host, entry)))
            return true;
    }
    return false;
}

// How messages name a proxy: its host and port, never what stands before an "@" in its address. The user
// information may hold "/", "?", "#" or "@" unencoded, which ends the authority early for a URL parser and
// would make a user name and part of a password look like the host; so everything up to the last "@"
// is left out, wherever it stands.
std::optional<std::string> proxyHostAndPort(std::string_view proxy) {
    std::string_view authority = proxy;
    if (const auto at = proxy.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    else if (const auto schemeEnd = proxy.find("://"); schemeEnd != std::string_view::npos)
        authority.remove_prefix(schemeEnd + 3);
    // The scheme changes nothing in the name (a port is named only as written).
    return hostAndPort("http://" + std::string(authority));
}

// The proxy setting a request to `url` goes through: the variable and its value, read from the environment
// the way libcurl reads it (libcurl cannot say which one it used): http_proxy for http (HTTP_PROXY is never
// read), https_proxy or HTTPS_PROXY for https, else all_proxy or ALL_PROXY; none for a host that no_proxy
// (else NO_PROXY) exempts.
struct ProxySetting {
    std::string variable;
    std::string value;
};

std::optional<ProxySetting> proxySetting(std::string_view url) {
    const auto target = Url::parse(url);
    if (!target || !target->scheme || !target->host)
        return std::nullopt;
    const std::string scheme = ascii::lowercased(*target->scheme);
    std::vector<std::string> variables{scheme + "_proxy"};
    if (scheme == "https")
        variables.emplace_back("HTTPS_PROXY");
    variables.emplace_back("all_proxy");
    variables.emplace_back("ALL_PROXY");
    std::optional<ProxySetting> setting;
    for (const std::string& variable : variables) {
        if (auto value = environmentValue(variable)) {
            setting = ProxySetting{variable, std::move(*value)};
            break;
        }
    }
    if (!setting)
        return std::nullopt;
    auto noProxy = environmentValue("no_proxy");
    if (!noProxy)
        noProxy = environmentValue("NO_PROXY");
    if (noProxy && exemptFromProxy(*target->host, *noProxy))
        return std::nullopt;
    return setting;
}

// The proxy a request to `url` goes through, named as messages name it; empty when the value names no host.
std::optional<std::string> proxyName(std::string_view url) {
    const auto setting = proxySetting(url);
    if (!setting)
        return std::nullopt;
    return proxyHostAndPort(setting->value).value_or("");
}

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Whether libcurl reads a proxy setting as the address it was meant to be. A user name or password with an
// unencoded "/", "?", "#" or "@" ends the address early or splits it elsewhere: libcurl then refuses what it
// has, or takes a host from the user information, and reports either as a proxy it could not find. An "@"
// after the address is the trace that such user information leaves.
bool readableProxy(const std::string& value) {
    const std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle)
        throw HttpError(HttpErrorKind::other, "The network library ran out of memory.");
    // The flags libcurl itself reads a proxy setting with.
    if (curl_url_set(handle.get(), CURLUPART_URL, value.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
        return false;
    for (const CURLUPart part : {CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK || text == nullptr)
            continue;
        const bool afterAddress = std::strchr(text, '@') != nullptr;
        curl_free(text);
        if (afterAddress)
            return false;
    }
    return true;
}

// A proxy setting that cannot be read fails the request before anything is sent, named by its variable: its
// value may hold a password.
void requireReadableProxy(std::string_view url) {
    const auto setting = proxySetting(url);
    if (setting && !readableProxy(setting->value))
        throw HttpError(HttpErrorKind::badUrl,
                        "The proxy setting in " + setting->variable + " could not be read.");
}

// " <name>" for a proxy that has one.
std::string spacedName(const std::string& name) {
    return name.empty() ? name : " " + name;
}

std::string secondsText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    }
    return std::to_string(ms) + " milliseconds";
}

constexpr std::string_view kBadUrl = "The address is not a valid URL.";

// The request's address must be an absolute http or https URL with a host before anything is sent.
void requireHttpUrl(const std::string& text) {
    const auto url = Url::parse(text);
    if (!url || !url->scheme || !url->host || url->host->empty()) {
        throw HttpError(HttpErrorKind::badUrl, std::string(kBadUrl));
    }
    const std::string scheme = ascii::lowercased(*url->scheme);
    if (scheme != "http" && scheme != "https") {
        throw HttpError(HttpErrorKind::unsupportedUrl, "Only HTTP and HTTPS addresses can be requested.");
    }
}

HttpError transportError(CURLcode code, const std::string& url, const char* detail) {
    const std::string server = serverName(url);
    const std::string why = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return HttpError(HttpErrorKind::badUrl, std::string(kBadUrl));
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpError(HttpErrorKind::cannotFindHost, "Could not find the server " + server + ".");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError(HttpErrorKind::cannotFindHost,
                         "Could not find the proxy server" + spacedName(proxyName(url).value_or("")) + ".");
    case CURLE_COULDNT_CONNECT:
        // Through a proxy, the connection that failed is the one to the proxy: the proxy itself answers for
        // a server it cannot reach.
        if (const auto proxy = proxyName(url)) {
            return HttpError(HttpErrorKind::cannotConnect,
                             "Could not connect to the proxy server" + spacedName(*proxy) + ".");
        }
        return HttpError(HttpErrorKind::cannotConnect, "Could not connect to " + server + ".");
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError(HttpErrorKind::timedOut, "The request to " + server + " timed out.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return HttpError(HttpErrorKind::secureConnectionFailed,
                         "A secure connection to " + server + " could not be made: " + why + ".");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return HttpError(HttpErrorKind::connectionLost,
                         "The connection to " + server + " was lost before the reply was complete.");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // the scheme was checked before; this is a reply in HTTP/0.9
    case CURLE_BAD_CONTENT_ENCODING:
        return HttpError(HttpErrorKind::badServerResponse,
                         "The reply from " + server + " is not valid HTTP.");
    default:
        return HttpError(HttpErrorKind::other, "The request to " + server + " failed: " + why + ".");
    }
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void requireSendableMethod(std::string_view method) {
    const bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
    if (!token)
        throw HttpError(HttpErrorKind::invalidRequest, "The request method is not valid.");
}

void requireSendableHeaders(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers.fields()) {
        const bool badName = name.empty() || name.find_first_of(":\r\n\t ;") != std::string::npos;
        if (badName || value.find_first_of("\r\n") != std::string::npos) {
            throw HttpError(HttpErrorKind::invalidRequest,
                            "The request header \"" + (badName ? std::string("(unnamed)") : name) +
                                "\" cannot be sent: it holds a line break or an invalid character.");
        }
    }
}

// Where the body of a 2xx reply goes when the request is a download.
struct FileTarget {
    std::filesystem::path path;
    std::uint64_t existingBytes = 0; // asked for with Range; 0 when not resuming
    FileDescriptor fd;
    std::uint64_t keptBytes = 0; // existingBytes when the server resumed with 206, else 0
    std::uint64_t written = 0;
    bool opened = false;
    const std::function<void(int, const HttpHeaders&)>* onResponse = nullptr;
    const std::function<void(std::string_view)>* onBytes = nullptr;
};

// One request to one URL: no redirects are followed here.
class Hop {
public:
    Hop(std::string_view method, const std::string& url, const HttpHeaders& headers, const std::string* body,
        const HttpRequest& request, FileTarget* file, std::stop_token stop,
        const HttpProgressHandler& progress, Clock::time_point exchangeStart)
        : method_(method), url_(url), headers_(headers), body_(body), request_(request), file_(file),
          stop_(std::move(stop)), progress_(progress), exchangeStart_(exchangeStart) {}

    // Runs the transfer; the response holds this hop's status, headers and (unless streamed) body.
    HttpResponse run(std::string& redirectUrl);

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        return static_cast<Hop*>(self)->header(std::string_view(data, size * count)) ? size * count : 0;
    }
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        return static_cast<Hop*>(self)->bodyBytes(std::string_view(data, size * count)) ? size * count : 0;
    }

    bool header(std::string_view line);
    bool headersComplete();
    bool bodyBytes(std::string_view bytes);
    bool openFile(bool append);
    void reportProgress();
    void fail(HttpErrorKind kind, const std::string& message) {
        if (!failure_)
            failure_.emplace(kind, message);
    }
    bool streamsToFile() const { return file_ && response_.status >= 200 && response_.status < 300; }
    std::uint64_t received() const {
        return streamsToFile() ? file_->keptBytes + file_->written : response_.body.size();
    }

    std::string_view method_;
    const std::string& url_;
    const HttpHeaders& headers_;
    const std::string* body_; // nullptr: no request body
    const HttpRequest& request_;
    FileTarget* file_;
    std::stop_token stop_;
    const HttpProgressHandler& progress_;
    Clock::time_point exchangeStart_;

    CURL* easy_ = nullptr;
    HttpResponse response_;
    std::vector<HttpHeaders::Field> fields_; // of the reply being read
    bool headersDone_ = false;
    std::optional<std::uint64_t> expected_;
    Clock::time_point lastActivity_;
    std::optional<HttpError> failure_;
    std::optional<HttpProgress> reported_;
};

bool Hop::header(std::string_view line) {
    lastActivity_ = Clock::now();
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx reply came before, or this is the first.
        fields_.clear();
        headersDone_ = false;
        const auto space = line.find(' ');
        const auto code =
            space == std::string_view::npos ? std::nullopt : parseUnsigned(line.substr(space + 1, 3));
        response_.status = code ? static_cast<int>(*code) : 0;
        return true;
    }
    const std::string_view content = trimmedSpaces(line);
    if (content.empty()) {
        if (response_.status >= 200 && !headersDone_) {
            headersDone_ = true;
            return headersComplete();
        }
        return true;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
        // An obsolete folded line continues the previous field.
        fields_.back().second += " " + std::string(content);
        return true;
    }
    const auto colon = content.find(':');
    if (colon == std::string_view::npos)
        return true;
    fields_.emplace_back(std::string(trimmedSpaces(content.substr(0, colon))),
                         std::string(trimmedSpaces(content.substr(colon + 1))));
    return true;
}

bool Hop::headersComplete() {
    response_.headers = HttpHeaders(std::move(fields_));
    fields_.clear();
    if (file_ && file_->onResponse && *file_->onResponse && !isRedirectStatus(response_.status))
        (*file_->onResponse)(response_.status, response_.headers);
    std::uint64_t kept = 0;
    if (streamsToFile() && response_.status == 206 && file_->existingBytes > 0) {
        // "bytes <first>-<last>/<total>": the reply must continue exactly where the file ends.
        const auto range = response_.headers.value("Content-Range").value_or("");
        const std::string_view rest = std::string_view(range).substr(std::min<size_t>(6, range.size()));
        const auto first = parseUnsigned(rest.substr(0, rest.find('-')));
        if (!std::string_view(range).starts_with("bytes ") || first != file_->existingBytes) {
            fail(HttpErrorKind::badServerResponse,
                 "The server " + serverName(url_) + " resumed the download at the wrong place.");
            return false;
        }
        kept = file_->existingBytes;
    }
    const auto lengths = response_.headers.values("Content-Length");
    const auto length = lengths.empty() ? std::nullopt : parseUnsigned(lengths.back());
    if (length && method_ != "HEAD")
        expected_ = kept + *length;
    // Checked before the file is opened, so that a refused reply leaves the bytes of an earlier try alone.
    if (request_.maximumResponseBytes && expected_ && *expected_ > *request_.maximumResponseBytes) {
        fail(HttpErrorKind::tooLarge, "The reply from " + serverName(url_) + " is larger than the limit of " +
                                          std::to_string(*request_.maximumResponseBytes) + " bytes.");
        return false;
    }
    if (streamsToFile()) {
        file_->keptBytes = kept;
        return openFile(kept > 0);
    }
    return true;
}

bool Hop::openFile(bool append) {
    if (file_->opened)
        return true;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(file_->path.c_str(), flags, 0600);
    if (fd < 0) {
        fail(HttpErrorKind::fileError,
             "Could not write the download to " + file_->path.string() + ": " + std::strerror(errno) + ".");
        return false;
    }
    file_->fd.reset(fd);
    file_->opened = true;
    return true;
}

bool Hop::bodyBytes(std::string_view bytes) {
    lastActivity_ = Clock::now();
    if (request_.maximumResponseBytes && received() + bytes.size() > *request_.maximumResponseBytes) {
        fail(HttpErrorKind::tooLarge, "The reply from " + serverName(url_) + " is larger than the limit of " +
                                          std::to_string(*request_.maximumResponseBytes) + " bytes.");
        return false;
    }
    if (!streamsToFile()) {
        response_.body.append(bytes);
        return true;
    }
    const std::string_view piece = bytes;
    while (!bytes.empty()) {
        const ssize_t written = ::write(file_->fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            fail(HttpErrorKind::fileError, "Could not write the download to " + file_->path.string() + ": " +
                                               std::strerror(errno) + ".");
            return false;
        }
        file_->written += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (file_->onBytes && *file_->onBytes)
        (*file_->onBytes)(piece);
    return true;
}

void Hop::reportProgress() {
    if (!progress_ || (response_.status >= 300 && response_.status < 400))
        return;
    curl_off_t sent = 0;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
    HttpProgress now{static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0)), body_ ? body_->size() : 0,
                     received(), expected_};
    if (reported_ && reported_->bytesSent == now.bytesSent && reported_->bytesReceived == now.bytesReceived &&
        reported_->bytesExpected == now.bytesExpected) {
        return;
    }
    reported_ = now;
    progress_(now);
}

HttpResponse Hop::run(std::string& redirectUrl) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw HttpError(HttpErrorKind::other, "The network library could not start a request.");
    easy_ = easy.get();
    char errorText[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> headerList;
    auto addHeader = [&](const std::string& line) {
        curl_slist* list = curl_slist_append(headerList.get(), line.c_str());
        if (!list)
            throw HttpError(HttpErrorKind::other, "The network library ran out of memory.");
        headerList.release();
        headerList.reset(list);
    };
    for (const auto& [name, value] : headers_.fields()) {
        // "Name;" is libcurl's way of sending a field with an empty value.
        addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl adds these on its own; the caller's body goes out exactly as given, without a 100-continue
    // wait.
    if (!headers_.contains("Expect"))
        addHeader("Expect:");
    if (body_ && !headers_.contains("Content-Type"))
        addHeader("Content-Type:");

    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Lumaret");
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Hop::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Hop::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    const std::string method(method_);
    if (body_) {
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_->data());
        if (method != "POST")
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    if (curl_multi_add_handle(multi.get(), easy_) != CURLM_OK) {
        throw HttpError(HttpErrorKind::other, "The network library could not start a request.");
    }
    // Wakes the wait below at once when the caller asks to stop.
    std::stop_callback wake(stop_, [m = multi.get()] { curl_multi_wakeup(m); });

    const auto idle = request_.idleTimeout.value_or(Http::kDefaultIdleTimeout);
    lastActivity_ = Clock::now();
    curl_off_t lastSent = 0;
    bool finished = false;
    while (!failure_) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            fail(HttpErrorKind::other, "The network library failed while sending the request.");
            break;
        }
        curl_off_t sent = 0;
        curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (sent != lastSent) {
            lastSent = sent;
            lastActivity_ = Clock::now();
        }
        reportProgress();
        if (running == 0) {
            finished = true;
            break;
        }
        if (stop_.stop_requested()) {
            fail(HttpErrorKind::cancelled, "The request was cancelled.");
            break;
        }
        const auto now = Clock::now();
        if (now - lastActivity_ >= idle) {
            fail(HttpErrorKind::timedOut, "The request to " + serverName(url_) +
                                              " timed out: nothing arrived for " + secondsText(idle) + ".");
            break;
        }
        auto wait = idle - std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity_);
        if (request_.totalTimeout) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - exchangeStart_);
            if (spent >= *request_.totalTimeout) {
                fail(HttpErrorKind::timedOut, "The request to " + serverName(url_) +
                                                  " did not finish within " +
                                                  secondsText(*request_.totalTimeout) + ".");
                break;
            }
            wait = std::min(wait, *request_.totalTimeout - spent);
        }
        wait = std::clamp(wait, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    CURLcode result = CURLE_OK;
    if (finished) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), easy_);
    if (failure_)
        throw *failure_;
    if (result != CURLE_OK) {
        // A proxy that answers the tunnel request with a refusal ends the transfer like a broken connection;
        // its answer says what really happened.
        long proxyAnswer = 0;
        if (curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &proxyAnswer) == CURLE_OK &&
            proxyAnswer != 0 && (proxyAnswer < 200 || proxyAnswer > 299)) {
            throw HttpError(HttpErrorKind::cannotConnect, "The proxy server refused the connection to " +
                                                              serverName(url_) + " (HTTP " +
                                                              std::to_string(proxyAnswer) + ").");
        }
        throw transportError(result, url_, errorText);
    }

    if (isRedirectStatus(response_.status)) {
        char* target = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
            redirectUrl = target;
    }
    if (file_ && streamsToFile()) {
        if (!openFile(false))
            throw *failure_;
        if (::fsync(file_->fd.get()) != 0) {
            throw HttpError(HttpErrorKind::fileError, "Could not write the download to " +
                                                          file_->path.string() + ": " + std::strerror(errno) +
                                                          ".");
        }
    }
    response_.url = url_;
    return std::move(response_);
}

bool sendsBody(std::string_view method, const std::string& body) {
    return !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

HttpResponse exchange(const HttpRequest& request, FileTarget* file, std::stop_token stop,
                      const HttpProgressHandler& progress) {
    initializeCurl();
    requireHttpUrl(request.url);
    requireSendableMethod(request.method);
    requireSendableHeaders(request.headers);
    if (stop.stop_requested())
        throw HttpError(HttpErrorKind::cancelled, "The request was cancelled.");

    const auto start = Clock::now();
    std::string method = request.method;
    std::string url = request.url;
    HttpHeaders headers = request.headers;
    bool withBody = sendsBody(method, request.body);
    if (file && file->existingBytes > 0)
        headers.set("Range", "bytes=" + std::to_string(file->existingBytes) + "-");

    for (int redirects = 0;; ++redirects) {
        requireReadableProxy(url);
        std::string redirectUrl;
        Hop hop(method, url, headers, withBody ? &request.body : nullptr, request, file, stop, progress,
                start);
        HttpResponse response = hop.run(redirectUrl);
        if (redirectUrl.empty())
            return response;

        const auto target = Url::parse(redirectUrl);
        const auto current = Url::parse(url);
        if (!target || !current)
            return response;
        const Origin to = originOf(*target);
        if ((to.scheme != "http" && to.scheme != "https") || to.host.empty() ||
            !request.redirects.allows(*target)) {
            return response;
        }
        if (redirects >= Http::kMaximumRedirects) {
            throw HttpError(HttpErrorKind::tooManyRedirects, "The server " + serverName(request.url) +
                                                                 " redirected the request too many times.");
        }
        // As browsers do: 303 always, and 301 or 302 after a POST, continue as a GET without the body.
        const bool toGet = (response.status == 303 && method != "HEAD") ||
                           ((response.status == 301 || response.status == 302) && method == "POST");
        if (toGet) {
            method = "GET";
            withBody = false;
            headers.remove("Content-Type");
            headers.remove("Content-Length");
        }
        // Credentials are for the origin they were given to.
        if (originOf(*current) != to) {
            headers.remove("Authorization");
            headers.remove("Cookie");
        }
        url = redirectUrl;
    }
}

} // namespace

void HttpHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string_view name, std::string value) {
    remove(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return ascii::equalsIgnoringCase(field.first, name); });
}

bool HttpHeaders::contains(std::string_view name) const {
    return value(name).has_value();
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (ascii::equalsIgnoringCase(fieldName, name))
            return fieldValue;
    }
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::values(std::string_view name) const {
    std::vector<std::string> result;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (ascii::equalsIgnoringCase(fieldName, name))
            result.push_back(fieldValue);
    }
    return result;
}

RedirectPolicy RedirectPolicy::refuse() {
    return RedirectPolicy(nullptr);
}

RedirectPolicy RedirectPolicy::follow() {
    return RedirectPolicy([](const Url&) { return true; });
}

RedirectPolicy RedirectPolicy::followToHosts(std::vector<std::string> hosts, bool httpsOnly) {
    return RedirectPolicy([hosts = std::move(hosts), httpsOnly](const Url& target) {
        if (httpsOnly && target.scheme != "https")
            return false;
        return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& host) {
            return target.host && ascii::equalsIgnoringCase(*target.host, host);
        });
    });
}

RedirectPolicy RedirectPolicy::followIf(std::function<bool(const Url&)> allow) {
    return RedirectPolicy(std::move(allow));
}

bool RedirectPolicy::allows(const Url& target) const {
    return allow_ && allow_(target);
}

HttpResponse Http::send(const HttpRequest& request, std::stop_token stop,
                        const HttpProgressHandler& progress) {
    return exchange(request, nullptr, std::move(stop), progress);
}

HttpDownload Http::download(const HttpRequest& request, const std::filesystem::path& file,
                            HttpDownloadOptions options, std::stop_token stop,
                            const HttpProgressHandler& progress) {
    FileTarget target;
    target.path = file;
    target.onResponse = &options.onResponse;
    target.onBytes = &options.onBytes;
    if (options.resume) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            target.existingBytes = static_cast<std::uint64_t>(info.st_size);
        }
    }
    HttpDownload result;
    result.response = exchange(request, &target, std::move(stop), progress);
    result.resumedFrom = target.keptBytes;
    result.bytesWritten = target.written;
    return result;
}

} // namespace platform
