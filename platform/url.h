#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A URI reference in the generic syntax of RFC 3986, split into its components exactly as written.
// Unlike libcurl's and Qt's parsers it does not lower-case the scheme or the host, does not decode
// percent-escapes and does not normalise the path, so callers that compare those parts see the text the user
// typed. Components that hold percent-escapes are kept encoded; use percentDecode to read them.
struct Url {
    std::optional<std::string> scheme;   // absent for a relative reference
    std::optional<std::string> user;     // present when the authority has "@"; may be empty
    std::optional<std::string> password; // present when the user information has ":"; may be empty
    std::optional<std::string> host;     // present when there is an authority ("//"); may be empty
    std::optional<std::uint16_t> port;   // absent when not written or written as an empty ":"
    std::string path;
    std::optional<std::string> query;    // without "?"; present and empty for a trailing "?"
    std::optional<std::string> fragment; // without "#"; present and empty for a trailing "#"

    // Parses text with strict RFC 3986 rules: characters outside the URI set, bad percent-escapes, a bad
    // IP literal or a port above 65535 make it fail. An empty text is not a URL. Nothing when it fails.
    // IPv6 and future IP literals are stored without their brackets.
    static std::optional<Url> parse(std::string_view text);

    // The host as written is an IP literal (IPv6 or IPvFuture) and needs brackets in a URL.
    bool hostIsIpLiteral() const;

    // Builds the text back from the components. A parsed URL gives its own text back, except that an
    // empty port (":" with no digits) is left out.
    std::string string() const;

    friend bool operator==(const Url&, const Url&) = default;
};

// Where a URL leads, as same-origin rules compare it: the scheme and host in lower case and the port as
// written, else the scheme's default (80 for http, 443 for https, 0 for any other).
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;

    friend bool operator==(const Origin&, const Origin&) = default;
};
Origin originOf(const Url& url);

// Decodes every "%XX" escape. Nothing when a "%" is not followed by two hexadecimal digits. The result is
// bytes: it may hold anything, including NUL and text that is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// The local path a "file" URL names (scheme compared without letter case; no host, an empty one or
// "localhost"; an absolute path, percent-decoded; a query or fragment is not part of it). Nothing for any
// other URL, or for a path holding NUL.
std::optional<std::filesystem::path> localFilePath(const Url& url);

// Escapes every byte except the unreserved characters (ALPHA / DIGIT / "-" / "." / "_" / "~") and those
// listed in `keep`, as "%XX" with upper-case digits.
std::string percentEncode(std::string_view bytes, std::string_view keep = {});

} // namespace platform
