#include "app/library/provider_error.h"
#include "app/library/provider_http.h"
#include "testing/local_http_server.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using namespace std::chrono_literals;
using testing_support::LocalHttpServer;

constexpr const char* kRefused = "Use an HTTPS endpoint, or HTTP on localhost for a local model server.";

TEST(ProviderHTTP, ValidateAcceptsHttpsAnywhereAndPlainHttpOnlyOnLoopback) {
    struct Case {
        const char* endpoint;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.openai.com/v1/audio/transcriptions", true},
        {"https://example.com:8443/any/path?x=1#f", true},
        {"https://192.168.1.10/v1", true},
        {"https://localhost", true},
        {"http://localhost:11434/v1", true},
        {"http://127.0.0.1:8080/v1/audio/transcriptions", true},
        {"http://[::1]:8080/v1", true},
        {"http://[::1]", true},
        // The host is compared after lower-casing it.
        {"http://LOCALHOST:11434/v1", true},
        {"http://LocalHost", true},
        // Plain HTTP to anything but the named loopback hosts.
        {"http://127.0.0.2/v1", false},
        {"http://192.168.1.10:11434/v1", false},
        {"http://10.0.0.1/", false},
        {"http://example.com/v1", false},
        {"http://localhost.example.com/", false},
        {"http://[::2]/", false},
        {"http://[0:0:0:0:0:0:0:1]/", false},
        // The scheme counts as written: only exactly "https", or exactly "http" to a loopback host.
        {"HTTPS://api.openai.com/v1", false},
        {"Http://localhost/v1", false},
        {"ftp://localhost/", false},
        {"wss://api.openai.com/", false},
        // Credentials never go inside the URL.
        {"https://user:pass@api.openai.com/v1", false},
        {"https://user@api.openai.com/v1", false},
        {"https://:pass@api.openai.com/v1", false},
        {"https://@api.openai.com/v1", false},
        {"http://user:pass@localhost:11434/v1", false},
        // A host is required.
        {"https:///v1", false},
        {"https:api.openai.com", false},
        {"api.openai.com/v1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const auto url = platform::Url::parse(c.endpoint);
        ASSERT_TRUE(url.has_value());
        if (c.accepted) {
            EXPECT_NO_THROW(ProviderHTTP::validate(*url));
        } else {
            try {
                ProviderHTTP::validate(*url);
                ADD_FAILURE() << "accepted";
            } catch (const ProviderError& error) {
                EXPECT_STREQ(error.what(), kRefused);
            }
        }
    }
}

TEST(ProviderHTTP, StatusMessagesNameTheStatusAndWhatToCheck) {
    struct Case {
        int status;
        const char* message;
    };
    const Case cases[] = {
        {401, "Provider request failed (HTTP 401). Check the API key and model access."},
        {403, "Provider request failed (HTTP 403). Check the API key and model access."},
        {413, "Provider request failed (HTTP 413). The audio file exceeds this provider's upload limit."},
        {429, "Provider request failed (HTTP 429). Check your quota or retry later."},
        {500, "Provider request failed (HTTP 500). Check the endpoint and provider status."},
        {404, "Provider request failed (HTTP 404). Check the endpoint and provider status."},
        {302, "Provider request failed (HTTP 302). Check the endpoint and provider status."},
        {100, "Provider request failed (HTTP 100). Check the endpoint and provider status."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProviderHTTP::statusMessage(c.status), c.message);
    }
}

class ProviderHTTPSendTest : public ::testing::Test {
protected:
    platform::HttpRequest post(const std::string& path) {
        platform::HttpRequest request;
        request.method = "POST";
        request.url = server_.url(path);
        request.headers.add("Authorization", "Bearer sk-test");
        request.headers.add("Content-Type", "application/json");
        request.body = R"({"model":"whisper-1"})";
        return request;
    }

    // The message of the ProviderError that sending `request` throws.
    std::string failureOf(platform::HttpRequest request) {
        try {
            ProviderHTTP::send(std::move(request));
        } catch (const ProviderError& error) {
            return error.what();
        }
        ADD_FAILURE() << "no ProviderError";
        return {};
    }

    testing_support::NoProxyEnvironment environment_;
    LocalHttpServer server_;
};

TEST_F(ProviderHTTPSendTest, ReturnsTheBodyOfASuccessfulReply) {
    std::atomic<int> calls = 0;
    std::string seenAuthorization;
    std::string seenBody;
    server_.routes().Post(R"(/status/(\d+))",
                          [&](const httplib::Request& request, httplib::Response& response) {
                              ++calls;
                              seenAuthorization = request.get_header_value("Authorization");
                              seenBody = request.body;
                              response.status = std::stoi(request.matches[1]);
                              if (response.status != 204)
                                  response.set_content(R"({"text":"hello"})", "application/json");
                          });
    const auto serving = server_.start();

    struct Case {
        int status;
        std::string body;
    };
    const Case cases[] = {{200, R"({"text":"hello"})"}, {201, R"({"text":"hello"})"}, {204, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(ProviderHTTP::send(post("/status/" + std::to_string(c.status))), c.body);
        EXPECT_EQ(seenAuthorization, "Bearer sk-test");
        EXPECT_EQ(seenBody, R"({"model":"whisper-1"})");
    }
    EXPECT_EQ(calls, 3);
}

TEST_F(ProviderHTTPSendTest, UnsuccessfulStatusGivesOnlyTheStatusMessage) {
    server_.routes().Post(
        R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_content(R"({"error":{"message":"Incorrect API key provided: sk-test"}})",
                                 "application/json");
        });
    const auto serving = server_.start();

    for (const int status : {400, 401, 403, 404, 413, 429, 500, 502, 503}) {
        SCOPED_TRACE(status);
        const std::string message = failureOf(post("/status/" + std::to_string(status)));
        EXPECT_EQ(message, ProviderHTTP::statusMessage(status));
        EXPECT_EQ(message.find("Incorrect"), std::string::npos);
    }
}

TEST_F(ProviderHTTPSendTest, RefusesRedirectsWithoutContactingTheTarget) {
    LocalHttpServer target;
    std::atomic<int> targetHits = 0;
    const auto land = [&](const httplib::Request&, httplib::Response& response) {
        ++targetHits;
        response.set_content("{}", "application/json");
    };
    target.routes().Get("/v1", land);
    target.routes().Post("/v1", land);
    const auto targetServing = target.start();
    server_.routes().Post(R"(/moved/(\d+))",
                          [&](const httplib::Request& request, httplib::Response& response) {
                              response.status = std::stoi(request.matches[1]);
                              response.set_header("Location", target.url("/v1"));
                          });
    const auto serving = server_.start();

    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        platform::HttpRequest request = post("/moved/" + std::to_string(status));
        // Even a caller that asks for redirects does not get them here.
        request.redirects = platform::RedirectPolicy::follow();
        EXPECT_EQ(failureOf(std::move(request)), "Provider request failed (HTTP " + std::to_string(status) +
                                                     "). Check the endpoint and provider status.");
    }
    EXPECT_EQ(targetHits, 0);
}

TEST_F(ProviderHTTPSendTest, TransportFailuresPassThroughUnchanged) {
    std::promise<void> secondArrived;
    std::atomic<int> calls = 0;
    server_.routes().Post("/stall", [&](const httplib::Request&, httplib::Response& response) {
        if (++calls == 2)
            secondArrived.set_value();
        server_.waitForRelease();
        response.set_content("{}", "application/json");
    });
    const auto serving = server_.start();

    const auto kindOf = [](auto&& send) {
        try {
            send();
        } catch (const platform::HttpError& error) {
            return error.kind();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "another error: " << error.what();
        }
        return platform::HttpErrorKind::other;
    };

    // The caller's own idle time-out applies.
    platform::HttpRequest stalled = post("/stall");
    stalled.idleTimeout = 300ms;
    EXPECT_EQ(kindOf([&] { ProviderHTTP::send(stalled); }), platform::HttpErrorKind::timedOut);

    std::stop_source stop;
    std::thread canceller([&] {
        secondArrived.get_future().wait();
        stop.request_stop();
    });
    EXPECT_EQ(kindOf([&] { ProviderHTTP::send(post("/stall"), stop.get_token()); }),
              platform::HttpErrorKind::cancelled);
    canceller.join();

    testing_support::RefusingPort closed;
    platform::HttpRequest refused = post("/v1");
    refused.url = closed.url("/v1");
    EXPECT_EQ(kindOf([&] { ProviderHTTP::send(refused); }), platform::HttpErrorKind::cannotConnect);
}

} // namespace
} // namespace vellorquin
