#include "engine/models/download_types.h"
#include "engine/models/hf_client.h"
#include "engine/models/hf_tree_lister.h"
#include "engine/models/model_hub.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"

#include <functional>
#include <gtest/gtest.h>
#include <mutex>

namespace corvenna {
namespace {

using testing_support::ScopedEnv;

platform::HttpHeaders header(const std::string& name, const std::string& value) {
    return platform::HttpHeaders{{name, value}};
}

struct RetryAfterCase {
    std::optional<std::string> value;
    std::optional<double> expected;
};

TEST(HFClient, ReadsRetryAfterAsSecondsOrDate) {
    // Fixed "now": Sun, 06 Nov 1994 08:49:07 GMT.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111747));
    const RetryAfterCase cases[] = {
        {std::nullopt, std::nullopt},
        {"120", 120},
        {"1.5", 1.5},
        {"-3", 0},
        {" 120", std::nullopt},
        {"120 ", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 30},
        {"Sun, 06 Nov 1994 08:48:37 GMT", 0},
        {"Sun, 06 Nov 1994 09:49:37 GMT+01:00", 30},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        // The clock's range ends on 11 April 2262 at 23:47:16.854775807 and begins in September 1677.
        {"Fri, 11 Apr 2262 23:47:16 GMT", 9223372036.0 - 784111747.0},
        {"Fri, 11 Apr 2262 23:47:17 GMT", std::nullopt},
        {"Fri, 31 Dec 9999 23:59:59 GMT", std::nullopt},
        {"Fri, 12 Apr 2262 00:47:16 GMT+01:00", 9223372036.0 - 784111747.0},
        {"Tue, 21 Sep 1677 00:12:44 GMT", 0},
        {"Tue, 21 Sep 1677 00:12:43 GMT", std::nullopt},
        {"Mon, 01 Jan 0001 00:00:00 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(no header)"));
        const auto headers = c.value ? header("retry-after", *c.value) : platform::HttpHeaders{};
        const auto seconds = HFClient::retryAfter(headers, now);
        ASSERT_EQ(seconds.has_value(), c.expected.has_value());
        if (seconds) {
            EXPECT_DOUBLE_EQ(*seconds, *c.expected);
        }
    }
}

struct LinkCase {
    std::optional<std::string> value;
    std::optional<std::string> expected;
};

TEST(HFClient, FindsTheNextPageInTheLinkHeader) {
    const LinkCase cases[] = {
        {std::nullopt, std::nullopt},
        {"<https://hub.example/p2>; rel=\"next\"", "https://hub.example/p2"},
        {"<https://hub.example/p2>; rel=next", "https://hub.example/p2"},
        {"<https://hub.example/p2>; REL=\"Next\"", "https://hub.example/p2"},
        {"<https://hub.example/p2>; rel=\"prev next\"", "https://hub.example/p2"},
        {"<https://hub.example/p1>; rel=\"prev\"", std::nullopt},
        {"<https://hub.example/p1>; rel=\"prev\", <https://hub.example/p3>; rel=\"next\"",
         "https://hub.example/p3"},
        {"<https://hub.example/a,b>; rel=\"next\"", "https://hub.example/a,b"},
        {"<not a url>; rel=\"next\", <https://hub.example/p3>; rel=\"next\"", std::nullopt},
        {"https://hub.example/p2; rel=next", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(no header)"));
        const auto headers = c.value ? header("Link", *c.value) : platform::HttpHeaders{};
        EXPECT_EQ(HFClient::nextPageURL(headers), c.expected);
    }
}

struct SniffCase {
    std::string body;
    bool html;
};

TEST(HFClient, SniffsHtmlBodies) {
    const SniffCase cases[] = {
        {"<!DOCTYPE html><html></html>", true},
        {"  \n\t<HTML>", true},
        {"<?xml version=\"1.0\"?>", true},
        {"[{\"path\":\"a\"}]", false},
        {"", false},
        {std::string(600, ' ') + "<html>", false}, // beyond the first 512 bytes
        {"\xff\xfe<html>", false},
        {std::string("\x00<html>", 7), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HFClient::looksLikeHTML(c.body), c.html) << c.body;
}

TEST(HFClient, RejectsHtmlWhereJsonWasExpected) {
    EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", "a"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("{\"error\":1}", "a"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("", "a"));
    try {
        HFClient::validateJSONResponse("  <!DOCTYPE HTML><html><body>" + std::string(200, 'x'), "sub");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::htmlErrorResponse);
        EXPECT_EQ(e.detail(), "<!DOCTYPE HTML><html><body>" + std::string(73, 'x'));
    }
    // Invalid UTF-8 at the cut: rejected only when the sniffing rule matches, then with no snippet.
    const std::string cut = "<html>" + std::string(505, 'a') + "\xc3\xa9";
    try {
        HFClient::validateJSONResponse(cut, "");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.detail(), "");
        EXPECT_STREQ(e.what(),
                     "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): ");
    }
    EXPECT_NO_THROW(HFClient::validateJSONResponse("[" + std::string(510, ' ') + "\xc3\xa9", ""));
}

TEST(HFClient, TokenFromTheFirstVariablePresent) {
    ScopedEnv first("HF_TOKEN", "");
    ScopedEnv second("HUGGING_FACE_HUB_TOKEN", "second");
    ScopedEnv third("HUGGINGFACEHUB_API_TOKEN", "third");
    EXPECT_EQ(HFClient::huggingFaceToken(), "");
    {
        ScopedEnv unset("HF_TOKEN", nullptr);
        EXPECT_EQ(HFClient::huggingFaceToken(), "second");
    }
}

struct TokenCase {
    const char* base;
    std::string url;
    bool carries;
};

TEST(HFClient, TokenGoesOnlyToTheRegistryOriginOverHttpsOrLoopback) {
    ScopedEnv token("HF_TOKEN", "secret");
    const TokenCase cases[] = {
        {"https://hub.example", "https://hub.example/a/b/resolve/main/x", true},
        {"https://hub.example", "https://HUB.example/x", true},
        {"https://hub.example", "http://hub.example/x", false},
        {"https://hub.example", "https://cdn.example/x", false},
        {"http://mirror.example", "http://mirror.example/x", false},
        {"https://hub.example", "https://hub.example:443/x", true},
        {"https://hub.example", "https://hub.example:8443/x", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
        {"http://127.0.0.1:8080", "http://127.0.0.1:9090/x", false},
        {"http://127.0.0.1:8080", "https://127.0.0.1:8080/x", false},
        {"http://localhost:8080", "http://localhost:8080/x", true},
        {"http://127.0.0.1:8080", "http://localhost:8080/x", false},
        {"not a url", "https://hub.example/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " -> " + c.url);
        ScopedEnv registry("REGISTRY_URL", c.base);
        platform::HttpRequest request;
        request.url = c.url;
        HFClient::authorize(request);
        EXPECT_EQ(request.headers.value("Authorization"),
                  c.carries ? std::optional<std::string>("Bearer secret") : std::nullopt);
    }
    ScopedEnv registry("REGISTRY_URL", "https://hub.example");
    ScopedEnv none("HF_TOKEN", nullptr);
    ScopedEnv noSecond("HUGGING_FACE_HUB_TOKEN", nullptr);
    ScopedEnv noThird("HUGGINGFACEHUB_API_TOKEN", nullptr);
    platform::HttpRequest request;
    request.url = "https://hub.example/x";
    HFClient::authorize(request);
    EXPECT_FALSE(request.headers.contains("Authorization"));
}

// Two servers on 127.0.0.1, the registry on one: whatever leads a request to the other port (a listing's next
// page, a redirect, a download address) sends it there without the token.
TEST(HFClient, TheTokenStaysWithTheRegistryOriginAcrossPagesRedirectsAndDownloads) {
    testing_support::NoProxyEnvironment noProxy;
    ScopedEnv token("HF_TOKEN", "secret");
    testing_support::LocalHttpServer registry;
    testing_support::LocalHttpServer other;
    std::mutex mutex;
    std::vector<std::string> seen; // "<server> <path> <Authorization or ->"
    const auto record = [&](const char* server, const httplib::Request& request) {
        const std::string authorization = request.get_header_value("Authorization");
        std::lock_guard lock(mutex);
        seen.push_back(std::string(server) + " " + request.path + " " +
                       (authorization.empty() ? "-" : authorization));
    };
    const std::string tree = "/api/models/o/r/tree/main";
    registry.routes().Get(tree, [&](const httplib::Request& request, httplib::Response& response) {
        record("registry", request);
        response.set_header("Link", "<" + other.url(tree) + "?cursor=1>; rel=\"next\"");
        response.set_content(R"([{"type":"file","path":"a.bin","size":1}])", "application/json");
    });
    registry.routes().Get("/o/r/resolve/main/moved.bin",
                          [&](const httplib::Request& request, httplib::Response& response) {
                              record("registry", request);
                              response.set_redirect(other.url("/cdn/moved.bin"));
                          });
    other.routes().Get(tree, [&](const httplib::Request& request, httplib::Response& response) {
        record("other", request);
        response.set_content(R"([{"type":"file","path":"b.bin","size":1}])", "application/json");
    });
    other.routes().Get("/(cdn|o/r/resolve/main)/.*",
                       [&](const httplib::Request& request, httplib::Response& response) {
                           record("other", request);
                           response.set_content("bytes", "application/octet-stream");
                       });
    const auto registryServing = registry.start();
    const auto otherServing = other.start();
    ScopedEnv registryURL("REGISTRY_URL", registry.url("").c_str());

    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a listing whose next page names the other port",
         [] {
             const auto files = HFTreeLister::listTree(
                 "o/r", "main", "", [](const std::string&, bool) { return true; },
                 HFTreeLister::fetch(HubSession{}));
             EXPECT_EQ(files.size(), 2u);
         },
         {"registry " + tree + " Bearer secret", "other " + tree + " -"}},
        {"a file that redirects to the other port",
         [&] {
             EXPECT_EQ(ModelHub::fetchFile(registry.url("/o/r/resolve/main/moved.bin"), "moved", 1, 1.0),
                       "bytes");
         },
         {"registry /o/r/resolve/main/moved.bin Bearer secret", "other /cdn/moved.bin -"}},
        {"a download address on the other port",
         [&] {
             EXPECT_EQ(ModelHub::fetchFile(other.url("/o/r/resolve/main/direct.bin"), "direct", 1, 1.0),
                       "bytes");
         },
         {"other /o/r/resolve/main/direct.bin -"}},
        {"an authorized fetch on the other port",
         [&] { EXPECT_EQ(ModelHub::fetchWithAuth(other.url("/o/r/resolve/main/direct.bin")).status, 200); },
         {"other /o/r/resolve/main/direct.bin -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        c.run();
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(HFClient, OfflineSwitch) {
    EXPECT_FALSE(HFClient::offlineMode());
    HFClient::setOfflineMode(true);
    EXPECT_TRUE(HFClient::offlineMode());
    HFClient::setOfflineMode(false);
}

} // namespace
} // namespace corvenna
