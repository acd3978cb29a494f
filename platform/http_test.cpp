#include "platform/crypto.h"
#include "platform/http.h"
#include "testing/local_http_server.h"
#include "testing/temp_dir.h"

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::LocalHttpServer;
using testing_support::NoProxyEnvironment;
using testing_support::readFile;
using testing_support::RefusingPort;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

template <class Action> HttpError httpErrorOf(Action&& action) {
    try {
        action();
    } catch (const HttpError& error) {
        return error;
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpError(HttpErrorKind::other, "");
}

std::string patternBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A server that answers one connection with fixed bytes, HTTP or not, and closes it.
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            readRequest(client);
            (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~RawReplyServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The request it received; read it only after the exchange ended.
    const std::string& request() const { return request_; }

private:
    // Reads the head and as many body bytes as Content-Length announces.
    void readRequest(int client) {
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (request_.size() < wanted) {
            const ssize_t received = ::recv(client, buffer, sizeof(buffer), 0);
            if (received <= 0)
                return;
            request_.append(buffer, static_cast<size_t>(received));
            const auto headEnd = request_.find("\r\n\r\n");
            if (headEnd == std::string::npos)
                continue;
            const auto length = request_.find("Content-Length: ");
            wanted = headEnd + 4 + (length < headEnd ? std::stoul(request_.substr(length + 16)) : 0);
        }
    }

    std::string reply_;
    std::string request_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// What a handler saw of one request.
struct Seen {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
};

class SeenRequests {
public:
    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        seen_.push_back({request.method, request.path, request.body, request.headers});
    }
    std::vector<Seen> all() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t count() const { return all().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

class HttpTest : public ::testing::Test {
protected:
    NoProxyEnvironment environment_;
    LocalHttpServer server_;
};

TEST(HttpHeaders, LooksUpNamesWithoutCaseAndKeepsEveryValue) {
    HttpHeaders headers{{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}};
    EXPECT_EQ(headers.value("content-type"), "text/plain");
    EXPECT_EQ(headers.value("SET-COOKIE"), "a=1");
    EXPECT_EQ(headers.values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_FALSE(headers.contains("Content-Length"));
    EXPECT_EQ(headers.value("Content-Length"), std::nullopt);

    headers.set("SET-COOKIE", "c=3");
    EXPECT_EQ(headers.values("set-cookie"), std::vector<std::string>{"c=3"});
    headers.remove("CONTENT-type");
    EXPECT_EQ(headers.fields(), (std::vector<HttpHeaders::Field>{{"SET-COOKIE", "c=3"}}));
}

TEST_F(HttpTest, ReturnsAnyStatusWithItsHeadersAndBody) {
    server_.routes().Get(
        R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_header("X-Multi", "one");
            response.set_header("X-Multi", "two");
            if (response.status != 204)
                response.set_content("reply " + std::string(request.matches[1]), "text/plain");
        });
    const auto serving = server_.start();

    for (const int status : {200, 201, 204, 302, 400, 401, 404, 413, 429, 500, 503}) {
        SCOPED_TRACE(status);
        HttpRequest request;
        request.url = server_.url("/status/" + std::to_string(status));
        const HttpResponse response = Http::send(request);
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, status == 204 ? "" : "reply " + std::to_string(status));
        EXPECT_EQ(response.headers.values("x-multi"), (std::vector<std::string>{"one", "two"}));
        if (status != 204) {
            EXPECT_EQ(response.headers.value("content-type"), "text/plain");
        }
        EXPECT_EQ(response.url, request.url);
    }
}

TEST_F(HttpTest, SendsMethodHeadersAndBodyExactly) {
    SeenRequests seen;
    const auto record = [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content("ok", "text/plain");
    };
    server_.routes().Get("/echo", record);
    server_.routes().Post("/echo", record);
    server_.routes().Put("/echo", record);
    server_.routes().Patch("/echo", record);
    server_.routes().Delete("/echo", record);
    const auto serving = server_.start();

    struct Case {
        std::string method;
        std::string body;
        std::optional<std::string> contentType;
    };
    const Case cases[] = {
        {"GET", "", std::nullopt},
        {"POST", std::string("\0\r\n--\xFF", 6), "application/octet-stream"},
        {"POST", "", std::nullopt},
        {"POST", patternBytes(3'000'000), "audio/wav"}, // large enough for libcurl to want a 100-continue
        {"PUT", R"({"a":1})", "application/json"},
        {"PATCH", "a=b", std::nullopt}, // no form type is invented for a body without one
        {"DELETE", "", std::nullopt},
        {"HEAD", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " bytes");
        HttpRequest request;
        request.method = c.method;
        request.url = server_.url("/echo");
        request.body = c.body;
        request.headers.add("Authorization", "Bearer sk-test");
        if (c.contentType)
            request.headers.add("Content-Type", *c.contentType);

        const std::size_t before = seen.count();
        EXPECT_EQ(Http::send(request).body, c.method == "HEAD" ? "" : "ok");
        ASSERT_EQ(seen.count(), before + 1);
        const Seen got = seen.all().back();
        EXPECT_EQ(got.method, c.method);
        EXPECT_TRUE(got.body == c.body) << "the body differs";
        const auto header = [&](const char* name) -> std::optional<std::string> {
            const auto it = got.headers.find(name);
            return it == got.headers.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(header("Authorization"), "Bearer sk-test");
        EXPECT_EQ(header("Content-Type"), c.contentType);
        EXPECT_EQ(header("Expect"), std::nullopt);
        if (!c.body.empty()) {
            EXPECT_EQ(header("Content-Length"), std::to_string(c.body.size()));
        }
    }
}

TEST_F(HttpTest, SendsTheCallersFieldsAndNoInventedOnes) {
    // The test server drops empty fields, so this one reads the request bytes themselves.
    RawReplyServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    HttpRequest request;
    request.method = "POST";
    request.url = raw.url();
    request.body = "abc";
    request.headers.add("X-Empty", "");
    request.headers.add("X-Twice", "1");
    request.headers.add("X-Twice", "2");
    EXPECT_EQ(Http::send(request).status, 200);
    const std::string& head = raw.request();
    EXPECT_TRUE(head.starts_with("POST / HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Twice: 1\r\nX-Twice: 2\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
    EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\nabc")) << head;
}

TEST_F(HttpTest, RefusesHeadersThatWouldChangeTheRequest) {
    SeenRequests seen;
    server_.routes().Get("/echo",
                         [&](const httplib::Request& request, httplib::Response&) { seen.record(request); });
    const auto serving = server_.start();

    const HttpHeaders::Field cases[] = {
        {"Authorization", "Bearer key\r\nX-Injected: 1"},
        {"Authorization", "Bearer key\n"},
        {"Bad Name", "value"},
        {"X:Y", "value"},
        {"", "value"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        HttpRequest request;
        request.url = server_.url("/echo");
        request.headers.add(name, value);
        EXPECT_EQ(httpErrorOf([&] { Http::send(request); }).kind(), HttpErrorKind::invalidRequest);
    }
    HttpRequest badMethod;
    badMethod.url = server_.url("/echo");
    badMethod.method = "GET /other HTTP/1.1\r\nX:";
    EXPECT_EQ(httpErrorOf([&] { Http::send(badMethod); }).kind(), HttpErrorKind::invalidRequest);
    EXPECT_EQ(seen.count(), 0u);
}

TEST_F(HttpTest, RedirectPolicyDecidesWhetherTheTargetIsContacted) {
    LocalHttpServer target;
    std::atomic<int> targetHits = 0;
    target.routes().Get("/target", [&](const httplib::Request&, httplib::Response& response) {
        ++targetHits;
        response.set_content("target body", "text/plain");
    });
    const auto targetServing = target.start();
    server_.routes().Get("/moved", [](const httplib::Request& request, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", request.get_param_value("to"));
        response.set_content("moved body", "text/plain");
    });
    const auto serving = server_.start();

    const std::string direct = target.url("/target");
    const std::string byName = "http://LocalHost:" + std::to_string(target.port()) + "/target";
    const int targetPort = target.port();
    struct Case {
        const char* name;
        RedirectPolicy policy;
        std::string location;
        bool followed;
    };
    const Case cases[] = {
        {"refuse", RedirectPolicy::refuse(), direct, false},
        {"follow", RedirectPolicy::follow(), direct, true},
        {"allow-listed host", RedirectPolicy::followToHosts({"127.0.0.1"}, false), direct, true},
        {"allow list ignores case", RedirectPolicy::followToHosts({"localhost"}, false), byName, true},
        {"host not listed", RedirectPolicy::followToHosts({"example.com"}, false), direct, false},
        {"allow list wants https", RedirectPolicy::followToHosts({"127.0.0.1"}), direct, false},
        {"predicate refuses", RedirectPolicy::followIf([](const Url&) { return false; }), direct, false},
        {"predicate sees the target", RedirectPolicy::followIf([&](const Url& url) {
             return url.port == targetPort && url.path == "/target";
         }),
         direct, true},
        {"never to another scheme", RedirectPolicy::follow(), "ftp://127.0.0.1/target", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = server_.url("/moved?to=" + percentEncode(c.location));
        request.redirects = c.policy;
        const int hitsBefore = targetHits;
        const HttpResponse response = Http::send(request);
        EXPECT_EQ(targetHits - hitsBefore, c.followed ? 1 : 0);
        EXPECT_EQ(response.status, c.followed ? 200 : 302);
        EXPECT_EQ(response.body, c.followed ? "target body" : "moved body");
        EXPECT_EQ(response.url, c.followed ? c.location : request.url);
        if (!c.followed) {
            EXPECT_EQ(response.headers.value("location"), c.location);
        }
    }
}

TEST_F(HttpTest, FollowedRedirectKeepsOrDropsMethodBodyAndCredentials) {
    LocalHttpServer other;
    SeenRequests landed;
    const auto land = [&](const httplib::Request& request, httplib::Response& response) {
        landed.record(request);
        response.set_content("landed", "text/plain");
    };
    for (auto* server : {&server_, &other}) {
        server->routes().Get("/landing", land);
        server->routes().Post("/landing", land);
    }
    const auto otherServing = other.start();
    server_.routes().Post(R"(/redirect/(\d+))",
                          [](const httplib::Request& request, httplib::Response& response) {
                              response.status = std::stoi(request.matches[1]);
                              response.set_header("Location", request.get_param_value("to"));
                          });
    const auto serving = server_.start();

    struct Case {
        int status;
        bool otherOrigin;
        std::string method;
        bool keepsBody;
    };
    const Case cases[] = {
        {301, false, "GET", false}, {302, false, "GET", false}, {303, false, "GET", false},
        {307, false, "POST", true}, {308, false, "POST", true}, {302, true, "GET", false},
        {307, true, "POST", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) +
                     (c.otherOrigin ? " to another origin" : " to a relative path"));
        HttpRequest request;
        request.method = "POST";
        const std::string location = c.otherOrigin ? other.url("/landing") : "/landing";
        request.url = server_.url("/redirect/" + std::to_string(c.status) + "?to=" + percentEncode(location));
        request.body = "payload";
        request.headers.add("Content-Type", "text/plain");
        request.headers.add("Authorization", "Bearer sk-secret");
        request.redirects = RedirectPolicy::follow();

        const std::size_t before = landed.count();
        EXPECT_EQ(Http::send(request).body, "landed");
        ASSERT_EQ(landed.count(), before + 1);
        const Seen got = landed.all().back();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.body, c.keepsBody ? "payload" : "");
        EXPECT_EQ(got.headers.count("Content-Type"), c.keepsBody ? 1u : 0u);
        EXPECT_EQ(got.headers.count("Authorization"), c.otherOrigin ? 0u : 1u);
    }
}

TEST_F(HttpTest, EndlessRedirectsFail) {
    std::atomic<int> hits = 0;
    server_.routes().Get("/loop", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.set_redirect("/loop");
    });
    const auto serving = server_.start();
    HttpRequest request;
    request.url = server_.url("/loop");
    request.redirects = RedirectPolicy::follow();
    EXPECT_EQ(httpErrorOf([&] { Http::send(request); }).kind(), HttpErrorKind::tooManyRedirects);
    EXPECT_EQ(hits, Http::kMaximumRedirects + 1);
}

TEST_F(HttpTest, IdleTimeoutEndsAStalledExchange) {
    server_.routes().Get("/before-headers", [&](const httplib::Request&, httplib::Response& response) {
        server_.waitForRelease();
        response.set_content("late", "text/plain");
    });
    server_.routes().Get("/mid-body", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("first part", 10);
            server_.waitForRelease();
            sink.done();
            return true;
        });
    });
    const auto serving = server_.start();

    for (const char* path : {"/before-headers", "/mid-body"}) {
        SCOPED_TRACE(path);
        HttpRequest request;
        request.url = server_.url(path);
        request.idleTimeout = 300ms;
        const HttpError error = httpErrorOf([&] { Http::send(request); });
        EXPECT_EQ(error.kind(), HttpErrorKind::timedOut);
        EXPECT_STREQ(error.what(), ("The request to 127.0.0.1:" + std::to_string(server_.port()) +
                                    " timed out: nothing arrived for 300 milliseconds.")
                                       .c_str());
    }
}

TEST_F(HttpTest, IdleTimeoutSparesAReplyThatKeepsMoving) {
    // Sixty chunks 50 ms apart take longer than the idle limit, but no gap comes near it, even on a loaded
    // machine.
    server_.routes().Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 60) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(50ms);
            return sink.write("x", 1);
        });
    });
    const auto serving = server_.start();
    HttpRequest request;
    request.url = server_.url("/trickle");
    request.idleTimeout = 2s;
    request.totalTimeout = 10min;
    EXPECT_EQ(Http::send(request).body, std::string(60, 'x'));
}

TEST_F(HttpTest, IdleTimeoutSparesAnUploadThatKeepsMoving) {
    // The server reads a large body slowly at first, a few kilobytes every 5 ms, for longer in all than the
    // idle limit. The body is larger than the socket buffers can hold, so the client's bytes go out only as
    // the server reads: in bursts, once enough room is free (about thirty reads apart), which keeps every gap
    // far below the limit even when a loaded machine stretches each read many times over.
    constexpr auto kIdleLimit = 4s;
    std::size_t receivedBytes = 0;
    server_.routes().Post("/slow-reader", [&](const httplib::Request&, httplib::Response& response,
                                              const httplib::ContentReader& read) {
        const auto slowUntil = std::chrono::steady_clock::now() + kIdleLimit + 1s;
        read([&](const char*, size_t length) {
            if (std::chrono::steady_clock::now() < slowUntil)
                std::this_thread::sleep_for(5ms);
            receivedBytes += length;
            return true;
        });
        response.set_content("stored", "text/plain");
    });
    const auto serving = server_.start();
    HttpRequest request;
    request.method = "POST";
    request.url = server_.url("/slow-reader");
    request.body = std::string(19'000'000, 'a');
    request.idleTimeout = kIdleLimit;
    EXPECT_EQ(Http::send(request).body, "stored");
    EXPECT_EQ(receivedBytes, request.body.size());
}

TEST_F(HttpTest, TotalTimeoutEndsAnExchangeThatKeepsMoving) {
    server_.routes().Get("/endless", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(20ms);
            return sink.write("x", 1);
        });
    });
    const auto serving = server_.start();
    HttpRequest request;
    request.url = server_.url("/endless");
    request.idleTimeout = 30s;
    request.totalTimeout = 300ms;
    const HttpError error = httpErrorOf([&] { Http::send(request); });
    EXPECT_EQ(error.kind(), HttpErrorKind::timedOut);
    EXPECT_NE(std::string(error.what()).find("did not finish within 300 milliseconds"), std::string::npos);
}

TEST_F(HttpTest, StopFromAnotherThreadCancelsTheRequest) {
    std::promise<void> arrived;
    server_.routes().Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
        arrived.set_value();
        server_.waitForRelease();
        response.set_content("late", "text/plain");
    });
    const auto serving = server_.start();

    std::stop_source stop;
    std::thread canceller([&] {
        arrived.get_future().wait();
        stop.request_stop();
    });
    HttpRequest request;
    request.url = server_.url("/stall");
    request.idleTimeout = 60s;
    const HttpError error = httpErrorOf([&] { Http::send(request, stop.get_token()); });
    canceller.join();
    EXPECT_EQ(error.kind(), HttpErrorKind::cancelled);
    EXPECT_STREQ(error.what(), "The request was cancelled.");
}

TEST_F(HttpTest, StopRequestedBeforehandContactsNobody) {
    std::atomic<int> hits = 0;
    server_.routes().Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
    const auto serving = server_.start();
    std::stop_source stop;
    stop.request_stop();
    HttpRequest request;
    request.url = server_.url("/");
    EXPECT_EQ(httpErrorOf([&] { Http::send(request, stop.get_token()); }).kind(), HttpErrorKind::cancelled);
    EXPECT_EQ(hits, 0);
}

TEST_F(HttpTest, ReportsUploadAndDownloadProgress) {
    const std::string reply = patternBytes(300'000);
    server_.routes().Post("/upload", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(reply, "application/octet-stream");
    });
    const auto serving = server_.start();

    HttpRequest request;
    request.method = "POST";
    request.url = server_.url("/upload");
    request.body = patternBytes(1'000'000);
    std::vector<HttpProgress> reports;
    const HttpResponse response =
        Http::send(request, {}, [&](const HttpProgress& p) { reports.push_back(p); });
    EXPECT_TRUE(response.body == reply);
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].bytesSent, reports[i - 1].bytesSent);
        EXPECT_GE(reports[i].bytesReceived, reports[i - 1].bytesReceived);
    }
    EXPECT_EQ(reports.back().bytesSent, 1'000'000u);
    EXPECT_EQ(reports.back().bytesToSend, 1'000'000u);
    EXPECT_EQ(reports.back().bytesReceived, reply.size());
    EXPECT_EQ(reports.back().bytesExpected, reply.size());
}

TEST_F(HttpTest, ReplySizeLimitIsEnforced) {
    const std::string body(1000, 'b');
    server_.routes().Get("/sized", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "text/plain");
    });
    server_.routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            return sink.write(body.data() + offset, 100);
        });
    });
    const auto serving = server_.start();

    struct Case {
        const char* path;
        std::uint64_t limit;
        bool fits;
    };
    const Case cases[] = {
        {"/sized", 1000, true}, {"/sized", 999, false}, {"/chunked", 1000, true}, {"/chunked", 999, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with limit " + std::to_string(c.limit));
        HttpRequest request;
        request.url = server_.url(c.path);
        request.maximumResponseBytes = c.limit;
        if (c.fits) {
            EXPECT_EQ(Http::send(request).body, body);
        } else {
            EXPECT_EQ(httpErrorOf([&] { Http::send(request); }).kind(), HttpErrorKind::tooLarge);
        }
    }
}

class HttpDownloadTest : public HttpTest {
protected:
    HttpDownloadTest() {
        server_.routes().Get("/model", [this](const httplib::Request& request, httplib::Response& response) {
            ranges_.record(request);
            // The server honours Range by itself; "?whole" makes it act like one that does not.
            if (request.has_param("whole"))
                const_cast<httplib::Request&>(request).ranges.clear();
            response.set_content(model_, "application/octet-stream");
        });
        server_.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such model", "text/plain");
        });
    }

    HttpRequest requestFor(const std::string& path) {
        HttpRequest request;
        request.url = server_.url(path);
        return request;
    }

    const std::string model_ = patternBytes(200'000);
    SeenRequests ranges_;
    TempDir folder_;
    const std::filesystem::path file_ = folder_ / "model.bin";
};

TEST_F(HttpDownloadTest, StreamsTheReplyToAFileAndResumesWithRange) {
    const auto serving = server_.start();
    struct Case {
        const char* name;
        std::optional<std::string> onDisk;
        bool resume;
        const char* path;
        std::optional<std::string> rangeSent;
        int status;
        std::uint64_t resumedFrom;
    };
    const Case cases[] = {
        {"fresh", std::nullopt, false, "/model", std::nullopt, 200, 0},
        {"replaces old bytes", "old bytes", false, "/model", std::nullopt, 200, 0},
        {"resume with nothing on disk", std::nullopt, true, "/model", std::nullopt, 200, 0},
        {"resume", model_.substr(0, 70'000), true, "/model", "bytes=70000-", 206, 70'000},
        {"server sends the whole file", std::string(70'000, 'x'), true, "/model?whole", "bytes=70000-", 200,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file_);
        if (c.onDisk)
            writeFile(file_, *c.onDisk);
        std::vector<HttpProgress> reports;
        std::string given;
        const HttpDownload result =
            Http::download(requestFor(c.path), file_,
                           {.resume = c.resume, .onBytes = [&](std::string_view bytes) { given += bytes; }},
                           {}, [&](const HttpProgress& p) { reports.push_back(p); });

        EXPECT_EQ(result.response.status, c.status);
        EXPECT_EQ(result.response.body, "");
        EXPECT_EQ(result.resumedFrom, c.resumedFrom);
        EXPECT_EQ(result.bytesWritten, model_.size() - c.resumedFrom);
        EXPECT_TRUE(readFile(file_) == model_) << "the file differs from the model";
        EXPECT_TRUE(given == model_.substr(c.resumedFrom)) << "the pieces given differ from those written";
        if (!c.onDisk) {
            EXPECT_EQ(testing_support::fileMode(file_), 0600u);
        }
        const Seen last = ranges_.all().back();
        const auto range = last.headers.find("Range");
        EXPECT_EQ(range == last.headers.end() ? std::nullopt : std::optional(range->second), c.rangeSent);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().bytesReceived, model_.size());
        EXPECT_EQ(reports.back().bytesExpected, model_.size());
    }
}

TEST_F(HttpDownloadTest, UnsuccessfulReplyLeavesTheFileAlone) {
    const auto serving = server_.start();
    std::string given;
    HttpDownload result = Http::download(requestFor("/missing"), file_,
                                         {.onBytes = [&](std::string_view bytes) { given += bytes; }});
    EXPECT_EQ(given, "");
    EXPECT_EQ(result.response.status, 404);
    EXPECT_EQ(result.response.body, "no such model");
    EXPECT_FALSE(std::filesystem::exists(file_));

    writeFile(file_, "partial");
    result = Http::download(requestFor("/missing"), file_, {.resume = true});
    EXPECT_EQ(result.response.status, 404);
    EXPECT_EQ(readFile(file_), "partial");
}

TEST_F(HttpDownloadTest, InterruptedDownloadKeepsItsBytesForAResume) {
    std::atomic<int> calls = 0;
    server_.routes().Get("/flaky", [&](const httplib::Request&, httplib::Response& response) {
        if (calls++ > 0) {
            response.set_content(model_, "application/octet-stream");
            return;
        }
        // The first answer announces the whole file and breaks off after 50,000 bytes.
        response.set_content_provider(model_.size(), "application/octet-stream",
                                      [&](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write(model_.data(), 50'000);
                                          return false;
                                      });
    });
    const auto serving = server_.start();

    const HttpError error =
        httpErrorOf([&] { Http::download(requestFor("/flaky"), file_, {.resume = true}); });
    EXPECT_EQ(error.kind(), HttpErrorKind::connectionLost);
    EXPECT_TRUE(readFile(file_) == model_.substr(0, 50'000));

    const HttpDownload result = Http::download(requestFor("/flaky"), file_, {.resume = true});
    EXPECT_EQ(result.response.status, 206);
    EXPECT_EQ(result.resumedFrom, 50'000u);
    EXPECT_TRUE(readFile(file_) == model_);
}

TEST_F(HttpDownloadTest, ReportsTheReplyHeadersBeforeTheBodyArrives) {
    server_.routes().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/tagged");
    });
    server_.routes().Get("/tagged", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("ETag", "\"v1\"");
        // Breaks off early: the headers were reported all the same.
        response.set_content_provider(model_.size(), "application/octet-stream",
                                      [&](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write(model_.data(), 1000);
                                          return false;
                                      });
    });
    const auto serving = server_.start();
    std::vector<std::pair<int, std::optional<std::string>>> seen;
    HttpDownloadOptions options;
    options.onResponse = [&](int status, const HttpHeaders& headers) {
        seen.emplace_back(status, headers.value("etag"));
    };
    HttpRequest request = requestFor("/moved");
    request.redirects = RedirectPolicy::follow();
    EXPECT_EQ(httpErrorOf([&] { Http::download(request, file_, options); }).kind(),
              HttpErrorKind::connectionLost);
    ASSERT_EQ(seen.size(), 1u); // the redirect itself is not reported
    EXPECT_EQ(seen[0].first, 200);
    EXPECT_EQ(seen[0].second, "\"v1\"");
}

TEST_F(HttpDownloadTest, ResumeThatStartsAtTheWrongPlaceIsRefused) {
    server_.routes().Get("/wrong-range", [](const httplib::Request&, httplib::Response& response) {
        response.status = 206;
        response.set_header("Content-Range", "bytes 0-9/200000");
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t, httplib::DataSink& sink) {
                                                  sink.write("0123456789", 10);
                                                  sink.done();
                                                  return true;
                                              });
    });
    const auto serving = server_.start();
    writeFile(file_, "kept");
    const HttpError error =
        httpErrorOf([&] { Http::download(requestFor("/wrong-range"), file_, {.resume = true}); });
    EXPECT_EQ(error.kind(), HttpErrorKind::badServerResponse);
    EXPECT_EQ(readFile(file_), "kept");
}

TEST_F(HttpDownloadTest, SizeLimitCountsTheWholeFile) {
    const auto serving = server_.start();
    writeFile(file_, model_.substr(0, 150'000));
    HttpRequest request = requestFor("/model");
    request.maximumResponseBytes = model_.size() - 1;
    EXPECT_EQ(httpErrorOf([&] { Http::download(request, file_, {.resume = true}); }).kind(),
              HttpErrorKind::tooLarge);
    EXPECT_TRUE(readFile(file_) == model_.substr(0, 150'000));

    // A server that sends the whole file again is refused before the bytes on disk are dropped.
    HttpRequest whole = requestFor("/model?whole");
    whole.maximumResponseBytes = model_.size() - 1;
    EXPECT_EQ(httpErrorOf([&] { Http::download(whole, file_, {.resume = true}); }).kind(),
              HttpErrorKind::tooLarge);
    EXPECT_TRUE(readFile(file_) == model_.substr(0, 150'000));

    request.maximumResponseBytes = model_.size();
    EXPECT_EQ(Http::download(request, file_, {.resume = true}).response.status, 206);
    EXPECT_TRUE(readFile(file_) == model_);
}

TEST_F(HttpDownloadTest, NeverWritesThroughASymbolicLink) {
    const auto serving = server_.start();
    const auto victim = folder_ / "victim";
    writeFile(victim, "precious");
    std::filesystem::create_symlink(victim, file_);
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume);
        const HttpError error =
            httpErrorOf([&] { Http::download(requestFor("/model"), file_, {.resume = resume}); });
        EXPECT_EQ(error.kind(), HttpErrorKind::fileError);
        EXPECT_EQ(readFile(victim), "precious");
    }
}

TEST_F(HttpTest, ProxyFromTheEnvironmentIsUsedUnlessExcluded) {
    LocalHttpServer proxy;
    SeenRequests viaProxy;
    proxy.routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        viaProxy.record(request);
        response.set_content("from the proxy", "text/plain");
    });
    const auto proxyServing = proxy.start();
    server_.routes().Get("/direct", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("direct", "text/plain");
    });
    const auto serving = server_.start();

    const std::string proxyUrl = proxy.url("");
    struct Case {
        const char* name;
        const char* httpProxy;
        const char* httpsProxy;
        const char* noProxy;
        std::string url;
        bool proxied;
    };
    const Case cases[] = {
        {"http_proxy", proxyUrl.c_str(), nullptr, nullptr, "http://lumaret-proxy-test.invalid/resource?x=1",
         true},
        {"excluded by no_proxy", proxyUrl.c_str(), nullptr, "127.0.0.1", server_.url("/direct"), false},
        {"https_proxy is for https only", nullptr, proxyUrl.c_str(), nullptr, server_.url("/direct"), false},
        {"no proxy set", nullptr, nullptr, nullptr, server_.url("/direct"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv httpProxy("http_proxy", c.httpProxy);
        ScopedEnv httpsProxy("https_proxy", c.httpsProxy);
        ScopedEnv noProxy("no_proxy", c.noProxy);
        HttpRequest request;
        request.url = c.url;
        const std::size_t before = viaProxy.count();
        const HttpResponse response = Http::send(request);
        EXPECT_EQ(response.body, c.proxied ? "from the proxy" : "direct");
        EXPECT_EQ(viaProxy.count() - before, c.proxied ? 1u : 0u);
        // A proxy is asked for the absolute address.
        if (c.proxied) {
            EXPECT_EQ(viaProxy.all().back().path, "http://lumaret-proxy-test.invalid/resource");
        }
    }
}

// A proxy that refuses to open the tunnel to an https server is named as the one that refused, not reported
// as a connection lost on the way.
TEST_F(HttpTest, AProxyThatRefusesTheTunnelIsSaidToRefuse) {
    for (const int answer : {403, 407, 502}) {
        SCOPED_TRACE(answer);
        RawReplyServer proxy("HTTP/1.1 " + std::to_string(answer) + " No\r\nContent-Length: 0\r\n\r\n");
        ScopedEnv httpsProxy("https_proxy", proxy.url().c_str());
        HttpRequest request;
        request.url = "https://lumaret-proxy-test.invalid/model.bin";
        request.idleTimeout = 20s;
        const HttpError error = httpErrorOf([&] { Http::send(request); });
        EXPECT_EQ(error.kind(), HttpErrorKind::cannotConnect) << error.what();
        EXPECT_EQ(error.what(),
                  "The proxy server refused the connection to lumaret-proxy-test.invalid (HTTP " +
                      std::to_string(answer) + ").");
        EXPECT_TRUE(proxy.request().starts_with("CONNECT lumaret-proxy-test.invalid:443 "))
            << proxy.request();
    }
}

// A proxy that cannot be reached is named as the one that failed, never with its user information; a request
// that goes direct names its server as before.
TEST_F(HttpTest, AProxyThatCannotBeReachedIsNamed) {
    RefusingPort proxy;
    RefusingPort server;
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    const std::string viaProxy = "Could not connect to the proxy server " + proxyAddress + ".";
    const std::string direct = "Could not connect to 127.0.0.1:" + std::to_string(server.port()) + ".";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> environment;
        std::string url;
        HttpErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"http_proxy at a closed port",
         {{"http_proxy", "http://" + proxyAddress}},
         "http://lumaret-proxy-test.invalid/model.bin",
         HttpErrorKind::cannotConnect,
         viaProxy},
        {"https_proxy with credentials",
         {{"HTTPS_PROXY", "http://user:secret@" + proxyAddress}},
         "https://lumaret-proxy-test.invalid/model.bin",
         HttpErrorKind::cannotConnect,
         viaProxy},
        {"all_proxy without a scheme",
         {{"all_proxy", proxyAddress}},
         server.url("/model.bin"),
         HttpErrorKind::cannotConnect,
         viaProxy},
        {"no_proxy exempts the server",
         {{"http_proxy", "http://" + proxyAddress}, {"no_proxy", "localhost, 127.0.0.0/8"}},
         server.url("/model.bin"),
         HttpErrorKind::cannotConnect,
         direct},
        {"HTTP_PROXY is never read",
         {{"HTTP_PROXY", "http://" + proxyAddress}},
         server.url("/model.bin"),
         HttpErrorKind::cannotConnect,
         direct},
        {"a proxy host that cannot be found",
         {{"http_proxy", "http://user:secret@lumaret-proxy-test.invalid:3128"}},
         server.url("/model.bin"),
         HttpErrorKind::cannotFindHost,
         "Could not find the proxy server lumaret-proxy-test.invalid:3128."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<ScopedEnv> environment;
        for (const auto& [name, value] : c.environment)
            environment.emplace_back(name, value.c_str());
        HttpRequest request;
        request.url = c.url;
        request.idleTimeout = 20s;
        const HttpError error = httpErrorOf([&] { Http::send(request); });
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        EXPECT_EQ(error.what(), c.message);
    }
}

// A proxy setting that libcurl cannot read as written fails the request before anything is sent, and the
// message names the variable, never a piece of its value: a user name or password with an unencoded "/",
// "?", "#" or "@" ends the address early, and libcurl refused such settings or went to a host taken from the
// user information, both reported as a proxy server it could not find. The same setting percent-encoded goes
// through the proxy; a setting that a request does not use changes nothing for it.
TEST_F(HttpTest, AProxySettingThatCannotBeReadIsSaidSo) {
    LocalHttpServer proxy;
    SeenRequests viaProxy;
    proxy.routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        viaProxy.record(request);
        response.set_content("from the proxy", "text/plain");
    });
    const auto proxyServing = proxy.start();
    server_.routes().Get("/direct", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("direct", "text/plain");
    });
    const auto serving = server_.start();

    const std::string host = "127.0.0.1:" + std::to_string(proxy.port());
    const std::string elsewhere = "http://lumaret-proxy-test.invalid/model.bin";
    const std::string unreadable = "The proxy setting in http_proxy could not be read.";
    struct Case {
        std::vector<std::pair<const char*, std::string>> environment;
        std::string url;
        std::string outcome; // the reply's body, or the failure's message
        bool proxied;
    };
    const Case cases[] = {
        {{{"http_proxy", "http://user:pa/ss@" + host}}, elsewhere, unreadable, false},
        {{{"http_proxy", "user:pa/ss@" + host}}, elsewhere, unreadable, false},
        {{{"http_proxy", "http://lumaret-alice.invalid:20/24hunter2@" + host + "/"}},
         elsewhere,
         unreadable,
         false},
        {{{"http_proxy", "http://lumaret-alice.invalid:20?24hunter2@" + host}}, elsewhere, unreadable, false},
        {{{"http_proxy", "http://lumaret-alice.invalid:20#24hunter2@" + host}}, elsewhere, unreadable, false},
        {{{"http_proxy", "http://lumaret-alice.invalid:hun@ter2@" + host}}, elsewhere, unreadable, false},
        {{{"http_proxy", "http://lumaret-alice.invalid/hun:ter2@" + host}}, elsewhere, unreadable, false},
        {{{"http_proxy", "http://lumaret-alice.invalid:hun://ter2@" + host}}, elsewhere, unreadable, false},
        {{{"all_proxy", "lumaret-alice.invalid:20/24hunter2@" + host}},
         elsewhere,
         "The proxy setting in all_proxy could not be read.",
         false},
        {{{"HTTPS_PROXY", "http://user:pa/ss@" + host}},
         "https://lumaret-proxy-test.invalid/model.bin",
         "The proxy setting in HTTPS_PROXY could not be read.",
         false},
        {{{"http_proxy", "http://user:pa%2Fss@" + host}}, elsewhere, "from the proxy", true},
        {{{"http_proxy", "http://user:pa/ss@" + host}, {"no_proxy", "127.0.0.1"}},
         server_.url("/direct"),
         "direct",
         false},
        {{{"https_proxy", "http://user:pa/ss@" + host}}, server_.url("/direct"), "direct", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.front().second + " for " + c.url);
        std::list<ScopedEnv> environment;
        for (const auto& [name, value] : c.environment)
            environment.emplace_back(name, value.c_str());
        HttpRequest request;
        request.url = c.url;
        request.idleTimeout = 20s;
        const std::size_t before = viaProxy.count();
        std::string outcome;
        try {
            outcome = Http::send(request).body;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpErrorKind::badUrl);
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        for (const char* secret : {"user", "alice", "hun", "ter2", "ss"})
            EXPECT_EQ(outcome.find(secret), std::string::npos) << outcome;
        ASSERT_EQ(viaProxy.count() - before, c.proxied ? 1u : 0u);
        if (c.proxied) {
            const httplib::Headers headers = viaProxy.all().back().headers;
            const auto authorization = headers.find("Proxy-Authorization");
            ASSERT_NE(authorization, headers.end());
            EXPECT_EQ(authorization->second, "Basic " + crypto::base64Encode("user:pa/ss"));
        }
    }
}

TEST_F(HttpTest, TransportFailuresComeBackTyped) {
    const auto serving = server_.start();
    RefusingPort refusing;
    RawReplyServer silent("");
    RawReplyServer garbled("this is not HTTP\r\n\r\n");
    const std::string refusingUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/v1";
    struct Case {
        const char* name;
        std::string url;
        HttpErrorKind kind;
        std::string message; // empty: any
    };
    const Case cases[] = {
        {"connection refused", refusingUrl, HttpErrorKind::cannotConnect,
         "Could not connect to 127.0.0.1:" + std::to_string(refusing.port()) + "."},
        {"unknown host", "http://lumaret-test-host.invalid/", HttpErrorKind::cannotFindHost,
         "Could not find the server lumaret-test-host.invalid."},
        {"TLS to a plain server", "https://127.0.0.1:" + std::to_string(server_.port()) + "/",
         HttpErrorKind::secureConnectionFailed, ""},
        {"closed without a reply", silent.url(), HttpErrorKind::connectionLost, ""},
        {"not HTTP", garbled.url(), HttpErrorKind::badServerResponse, ""},
        {"other scheme", "ftp://127.0.0.1/file", HttpErrorKind::unsupportedUrl,
         "Only HTTP and HTTPS addresses can be requested."},
        {"not a URL", "http://exa mple.com/", HttpErrorKind::badUrl, "The address is not a valid URL."},
        {"relative", "/v1/models", HttpErrorKind::badUrl, "The address is not a valid URL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = c.url;
        request.idleTimeout = 20s;
        const HttpError error = httpErrorOf([&] { Http::send(request); });
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        if (!c.message.empty()) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST_F(HttpTest, RequestsOnManyThreadsGetTheirOwnReplies) {
    server_.routes().Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content("n=" + request.get_param_value("n"), "text/plain");
    });
    const auto serving = server_.start();
    std::vector<std::future<bool>> results;
    for (int thread = 0; thread < 6; ++thread) {
        results.push_back(std::async(std::launch::async, [&, thread] {
            bool allRight = true;
            for (int i = 0; i < 5; ++i) {
                const std::string n = std::to_string(thread * 100 + i);
                HttpRequest request;
                request.url = server_.url("/echo?n=" + n);
                allRight = allRight && Http::send(request).body == "n=" + n;
            }
            return allRight;
        }));
    }
    for (auto& result : results)
        EXPECT_TRUE(result.get());
}

} // namespace
} // namespace platform
