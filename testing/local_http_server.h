#pragma once

// A real HTTP server for tests, on 127.0.0.1 at a port the system picks. Header-only so that only test
// executables (which link cpp-httplib) pull in the server.

#include "testing/eventually.h"
#include "testing/temp_dir.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace testing_support {

// The proxy variables libcurl reads, cleared for the life of the object so that requests to 127.0.0.1 reach
// the test server directly whatever the machine running the tests has set.
class NoProxyEnvironment {
    ScopedEnv httpProxy_{"http_proxy", nullptr};
    ScopedEnv httpsProxy_{"https_proxy", nullptr};
    ScopedEnv httpsProxyUpper_{"HTTPS_PROXY", nullptr};
    ScopedEnv allProxy_{"all_proxy", nullptr};
    ScopedEnv allProxyUpper_{"ALL_PROXY", nullptr};
    ScopedEnv noProxy_{"no_proxy", nullptr};
    ScopedEnv noProxyUpper_{"NO_PROXY", nullptr};
};

// A port on 127.0.0.1 that is bound but not listening: connections to it are refused, and nothing else can
// take it while the object lives.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a port");
        }
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Every address but 127.0.0.1's reached through a proxy that refuses connections, for the life of the object:
// whatever a test presses, nothing leaves this computer, and the test's own servers on 127.0.0.1 are reached
// directly.
class RefusingProxyEnvironment {
    RefusingPort proxy_;
    std::string address_ = proxy_.url("");
    ScopedEnv httpProxy_{"http_proxy", address_.c_str()};
    ScopedEnv httpsProxy_{"https_proxy", address_.c_str()};
    ScopedEnv httpsProxyUpper_{"HTTPS_PROXY", address_.c_str()};
    ScopedEnv allProxy_{"all_proxy", address_.c_str()};
    ScopedEnv allProxyUpper_{"ALL_PROXY", address_.c_str()};
    ScopedEnv noProxy_{"no_proxy", "127.0.0.1"};
    ScopedEnv noProxyUpper_{"NO_PROXY", nullptr};
};

// Handlers run on the server's threads and often read the test's own data (bodies, counters, scripted
// answers). That data must outlive every handler, so serving is tied to a scope: start() returns a guard that
// stops the server (letting every handler finish) when it goes. Declare it after everything the handlers
// read:
//     const std::string body = ...;
//     server.routes().Get("/", [&](...) { ... body ... });
//     const auto serving = server.start();
class LocalHttpServer {
public:
    class [[nodiscard]] Serving {
    public:
        Serving() = default;
        explicit Serving(LocalHttpServer& server) : server_(&server) {}
        Serving(Serving&& other) noexcept : server_(std::exchange(other.server_, nullptr)) {}
        Serving& operator=(Serving&& other) noexcept {
            if (this != &other) {
                stop();
                server_ = std::exchange(other.server_, nullptr);
            }
            return *this;
        }
        ~Serving() { stop(); }

    private:
        void stop() {
            if (server_ != nullptr)
                server_->stop();
        }
        LocalHttpServer* server_ = nullptr;
    };

    LocalHttpServer() : LocalHttpServer(0) {}
    // On a port that the test needs (0: one the system picks).
    explicit LocalHttpServer(int port) {
        // cpp-httplib drops a connection whose client sends or reads nothing for 5 seconds, which a client
        // that a loaded machine starves exceeds: only a hang ends one here.
        const auto patience = std::chrono::duration_cast<std::chrono::seconds>(kHangLimit).count();
        server_.set_keep_alive_timeout(patience);
        server_.set_read_timeout(patience);
        server_.set_write_timeout(patience);
        if (port == 0)
            port_ = server_.bind_to_any_port("127.0.0.1");
        else if (server_.bind_to_port("127.0.0.1", port))
            port_ = port;
        if (port_ <= 0)
            throw std::runtime_error("cannot bind a test server on 127.0.0.1" +
                                     (port == 0 ? std::string() : ":" + std::to_string(port)));
    }
    ~LocalHttpServer() { stop(); }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Register handlers here before start().
    httplib::Server& routes() { return server_; }

    // Serves on a thread of its own until the returned guard goes, and returns once it serves: a server
    // stopped before its loop began would never notice the stop.
    [[nodiscard]] Serving start() {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Serving(*this);
    }

    // Lets every handler waiting in waitForRelease go, then stops serving and waits for every handler (and
    // every body it is still sending) to end.
    void stop() {
        release();
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // For handlers that stall: blocks until release() (true) or until `limit` passes (false). stop() releases
    // them, so the limit only ends the wait of a test that hangs.
    bool waitForRelease(std::chrono::milliseconds limit = kHangLimit) {
        std::unique_lock lock(mutex_);
        return released_.wait_for(lock, limit, [this] { return isReleased_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            isReleased_ = true;
        }
        released_.notify_all();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool isReleased_ = false;
};

} // namespace testing_support
