#include "platform/url.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::nullopt;
using std::optional;
using std::string;

struct ParseCase {
    std::string_view text;
    optional<string> scheme;
    optional<string> user;
    optional<string> password;
    optional<string> host;
    optional<std::uint16_t> port;
    string path;
    optional<string> query;
    optional<string> fragment;
};

TEST(Url, SplitsComponentsExactlyAsWritten) {
    const ParseCase cases[] = {
        {"https://api.example.com/v1/audio", "https", nullopt, nullopt, "api.example.com", nullopt,
         "/v1/audio", nullopt, nullopt},
        // Scheme and host keep their letter case; the path is not normalised.
        {"HTTP://LocalHost:8080/a/../b/./c", "HTTP", nullopt, nullopt, "LocalHost", 8080, "/a/../b/./c",
         nullopt, nullopt},
        {"http://[::1]:11434/v1", "http", nullopt, nullopt, "::1", 11434, "/v1", nullopt, nullopt},
        {"http://[::1]", "http", nullopt, nullopt, "::1", nullopt, "", nullopt, nullopt},
        {"http://[::FFFF:127.0.0.1]/", "http", nullopt, nullopt, "::FFFF:127.0.0.1", nullopt, "/", nullopt,
         nullopt},
        {"https://user:secret@example.com/", "https", "user", "secret", "example.com", nullopt, "/", nullopt,
         nullopt},
        {"https://user@example.com", "https", "user", nullopt, "example.com", nullopt, "", nullopt, nullopt},
        {"https://user:@example.com", "https", "user", "", "example.com", nullopt, "", nullopt, nullopt},
        {"https://@example.com", "https", "", nullopt, "example.com", nullopt, "", nullopt, nullopt},
        {"https://:pw@example.com", "https", "", "pw", "example.com", nullopt, "", nullopt, nullopt},
        // An empty port is no port; a default port written out is kept.
        {"http://example.com:/x", "http", nullopt, nullopt, "example.com", nullopt, "/x", nullopt, nullopt},
        {"https://example.com:443", "https", nullopt, nullopt, "example.com", 443, "", nullopt, nullopt},
        {"https://example.com:0065535", "https", nullopt, nullopt, "example.com", 65535, "", nullopt,
         nullopt},
        // Absent and empty query and fragment are different.
        {"https://h/p?", "https", nullopt, nullopt, "h", nullopt, "/p", "", nullopt},
        {"https://h/p#", "https", nullopt, nullopt, "h", nullopt, "/p", nullopt, ""},
        {"https://h/p?a=1&b=%2F?x#frag/?", "https", nullopt, nullopt, "h", nullopt, "/p", "a=1&b=%2F?x",
         "frag/?"},
        {"https://h#f?not-a-query", "https", nullopt, nullopt, "h", nullopt, "", nullopt, "f?not-a-query"},
        // An authority may be empty; a path with "@" and ":" is not an authority.
        {"file:///etc/hosts", "file", nullopt, nullopt, "", nullopt, "/etc/hosts", nullopt, nullopt},
        {"https:example.com", "https", nullopt, nullopt, nullopt, nullopt, "example.com", nullopt, nullopt},
        {"mailto:someone@example.com", "mailto", nullopt, nullopt, nullopt, nullopt, "someone@example.com",
         nullopt, nullopt},
        // A host name without scheme is a scheme: the text "localhost:8080" names scheme "localhost".
        {"localhost:8080", "localhost", nullopt, nullopt, nullopt, nullopt, "8080", nullopt, nullopt},
        // Relative references.
        {"example.com/v1", nullopt, nullopt, nullopt, nullopt, nullopt, "example.com/v1", nullopt, nullopt},
        {"//cdn.example.com/x", nullopt, nullopt, nullopt, "cdn.example.com", nullopt, "/x", nullopt,
         nullopt},
        {"/a/b?c", nullopt, nullopt, nullopt, nullopt, nullopt, "/a/b", "c", nullopt},
        {"?only", nullopt, nullopt, nullopt, nullopt, nullopt, "", "only", nullopt},
        // Escapes stay encoded in every component.
        {"https://ex%41mple.com/a%20b", "https", nullopt, nullopt, "ex%41mple.com", nullopt, "/a%20b",
         nullopt, nullopt},
        {"git+ssh.v2-x://h", "git+ssh.v2-x", nullopt, nullopt, "h", nullopt, "", nullopt, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
    }
}

TEST(Url, RefusesTextOutsideTheGenericSyntax) {
    const std::string_view cases[] = {
        "",
        "https://exa mple.com/",
        "https://example.com/a b",
        " https://example.com",
        "https://example.com\n",
        "https://example.com/\xC3\xA9",
        "https://example.com/%",
        "https://example.com/%4",
        "https://example.com/%G0",
        "https://example.com:65536/",
        "https://example.com:80a/",
        "https://example.com:-1/",
        "https://[::1/",
        "https://[::1]x/",
        "https://[not-an-address]/",
        "https://[v1.future]/", // IP future literals are not supported
        "https://[::1%25eth0]/",
        "https://a@b@c/",
        "https://ex[ample].com/",
        "https://example.com/[x]",
        "https://example.com/#a#b",
        "https://example.com/?a\"b",
        "1https://example.com",
        ":no-scheme",
        "a<b",
    };
    for (const auto text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text).has_value());
    }
}

TEST(Url, BuildsItsOwnTextBack) {
    const std::string_view cases[] = {
        "https://api.example.com/v1/audio/transcriptions",
        "HTTP://LocalHost:8080/a/../b",
        "http://[::1]:11434/v1?x=%20#top",
        "https://user:@example.com?",
        "https://@example.com#",
        "file:///etc/hosts",
        "mailto:someone@example.com",
        "//cdn.example.com/x",
        "relative/path?q",
    };
    for (const auto text : cases) {
        SCOPED_TRACE(text);
        const auto url = Url::parse(text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->string(), text);
        EXPECT_EQ(Url::parse(url->string()), url);
    }
    EXPECT_EQ(Url::parse("http://example.com:/x")->string(), "http://example.com/x");
}

TEST(Url, BracketsAnIpv6HostWhenBuilt) {
    Url url;
    url.scheme = "http";
    url.host = "::1";
    url.port = 8080;
    url.path = "/v1";
    EXPECT_TRUE(url.hostIsIpLiteral());
    EXPECT_EQ(url.string(), "http://[::1]:8080/v1");
}

TEST(Url, PercentDecodesToBytes) {
    struct Case {
        std::string_view text;
        optional<string> bytes;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%2f%2F", "//"},
        {"%C3%A9", "\xC3\xA9"},
        {"%00x", string("\0x", 2)},
        {"%FF", "\xFF"},
        {"+", "+"}, // only form encoding turns "+" into a space
        {"%", nullopt},
        {"%2", nullopt},
        {"%zz", nullopt},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percentDecode(c.text), c.bytes);
    }
}

TEST(Url, PercentEncodesAllButUnreservedAndKept) {
    EXPECT_EQ(percentEncode("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(percentEncode("a b/c?d"), "a%20b%2Fc%3Fd");
    EXPECT_EQ(percentEncode("a b/c?d", "/"), "a%20b/c%3Fd");
    EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percentEncode(string("\0", 1)), "%00");
    const string everyByte = [] {
        string bytes;
        for (int b = 0; b < 256; ++b)
            bytes += static_cast<char>(b);
        return bytes;
    }();
    EXPECT_EQ(percentDecode(percentEncode(everyByte)), everyByte);
}

TEST(Url, LocalFilePaths) {
    struct Case {
        const char* text;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///home/me/model.mlpackage", "/home/me/model.mlpackage"},
        {"FILE:///a%20b/c", "/a b/c"},
        {"file://localhost/x", "/x"},
        {"file://LocalHost/x", "/x"},
        {"file:/x/y", "/x/y"},
        {"file:///x?query#part", "/x"},
        {"file://server/x", std::nullopt},
        {"file://me@/x", std::nullopt},
        {"file:relative/x", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"https://example.com/model.mlpackage", std::nullopt},
        {"/home/me/model.mlpackage", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        const auto path = localFilePath(*url);
        EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path) << c.text;
    }
}

} // namespace
} // namespace platform
