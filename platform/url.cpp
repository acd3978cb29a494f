#include "platform/url.h"

#include "platform/ascii.h"

#include <arpa/inet.h>

namespace platform {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Every byte is one of `allowed` or starts a well-formed "%XX" escape.
template <class Allowed> bool allCharacters(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool isPchar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

bool validScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front()))
        return false;
    for (char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool validIpv6(std::string_view text) {
    in6_addr address{};
    const std::string copy(text);
    return ::inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

// authority = [ userinfo "@" ] host [ ":" port ]
bool parseAuthority(std::string_view authority, Url& url) {
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        if (!allCharacters(userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
            return false;
        }
        if (const auto colon = userinfo.find(':'); colon != std::string_view::npos) {
            url.user = std::string(userinfo.substr(0, colon));
            url.password = std::string(userinfo.substr(colon + 1));
        } else {
            url.user = std::string(userinfo);
        }
        authority.remove_prefix(at + 1);
    }

    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view literal = authority.substr(1, close - 1);
        if (!validIpv6(literal))
            return false;
        url.host = std::string(literal);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (!allCharacters(host, [](char c) { return isUnreserved(c) || isSubDelim(c); }))
            return false;
        url.host = std::string(host);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }

    if (hasPort && !portText.empty()) {
        unsigned long value = 0;
        for (char c : portText) {
            if (!isDigit(c))
                return false;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535)
                return false;
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    return true;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    Url url;

    // A scheme is the text before the first ":" when no "/", "?" or "#" comes earlier. A relative reference
    // may not have ":" in its first segment, so a prefix that is not a valid scheme makes the text invalid.
    if (const auto stop = text.find_first_of(":/?#"); stop != std::string_view::npos && text[stop] == ':') {
        const std::string_view scheme = text.substr(0, stop);
        if (!validScheme(scheme))
            return std::nullopt;
        url.scheme = std::string(scheme);
        text.remove_prefix(stop + 1);
    }

    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (!allCharacters(fragment, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) {
            return std::nullopt;
        }
        url.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        const std::string_view query = text.substr(question + 1);
        if (!allCharacters(query, [](char c) { return isPchar(c) || c == '/' || c == '?'; }))
            return std::nullopt;
        url.query = std::string(query);
        text = text.substr(0, question);
    }

    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto slash = text.find('/');
        if (!parseAuthority(text.substr(0, slash), url))
            return std::nullopt;
        text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
    }
    if (!allCharacters(text, [](char c) { return isPchar(c) || c == '/'; }))
        return std::nullopt;
    url.path = std::string(text);
    return url;
}

bool Url::hostIsIpLiteral() const {
    return host && host->find(':') != std::string::npos;
}

std::string Url::string() const {
    std::string text;
    if (scheme)
        text += *scheme + ":";
    if (host) {
        text += "//";
        if (user) {
            text += *user;
            if (password)
                text += ":" + *password;
            text += "@";
        }
        text += hostIsIpLiteral() ? "[" + *host + "]" : *host;
        if (port)
            text += ":" + std::to_string(*port);
    }
    text += path;
    if (query)
        text += "?" + *query;
    if (fragment)
        text += "#" + *fragment;
    return text;
}

Origin originOf(const Url& url) {
    Origin origin{ascii::lowercased(url.scheme.value_or("")), ascii::lowercased(url.host.value_or("")), 0};
    origin.port = url.port ? *url.port : origin.scheme == "https" ? 443 : origin.scheme == "http" ? 80 : 0;
    return origin;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
            return std::nullopt;
        bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return bytes;
}

std::string percentEncode(std::string_view bytes, std::string_view keep) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
            text += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            text += '%';
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0x0F];
        }
    }
    return text;
}

std::optional<std::filesystem::path> localFilePath(const Url& url) {
    if (!url.scheme || !ascii::equalsIgnoringCase(*url.scheme, "file") || url.user || url.port)
        return std::nullopt;
    if (url.host && !url.host->empty() && !ascii::equalsIgnoringCase(*url.host, "localhost"))
        return std::nullopt;
    if (!url.path.starts_with("/"))
        return std::nullopt;
    const auto decoded = percentDecode(url.path);
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(*decoded);
}

} // namespace platform
