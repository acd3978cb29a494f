#pragma once

// A plain HTTP/1.1 server for tests, on 127.0.0.1 at a port the system picks, that keeps the exact bytes of
// every request it receives. cpp-httplib parses multipart bodies into a map of parts and drops their order
// and bytes; tests that check a body byte for byte use this one. One connection at a time, one request per
// connection ("Connection: close"), bodies sized by Content-Length. Serves from construction until
// destruction, which waits for the handler: declare it after everything its handler reads. Header-only.

#include "platform/ascii.h"
#include "testing/eventually.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testing_support {

class RecordingHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
        std::string body;

        // The first header of that name, compared without ASCII case.
        std::optional<std::string> header(std::string_view name) const {
            for (const auto& [key, value] : headers) {
                if (platform::ascii::equalsIgnoringCase(key, name))
                    return value;
            }
            return std::nullopt;
        }
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit RecordingHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot start a recording server on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~RecordingHttpServer() {
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    RecordingHttpServer(const RecordingHttpServer&) = delete;
    RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // The requests received so far, in order.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Waits for the socket or the stop; false on the stop or after `limit` milliseconds (-1: none). A client
    // that a loaded machine starves may send or read nothing for a long time: only a hang ends the wait.
    bool waitFor(int fd, short events, int limit = static_cast<int>(kHangLimit.count())) const {
        pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            const int rc = ::poll(fds, 2, limit);
            if (rc < 0 && errno == EINTR)
                continue;
            return rc > 0 && fds[1].revents == 0 && fds[0].revents != 0;
        }
    }

    void serve() {
        while (waitFor(listener_, POLLIN, -1)) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            handle(connection);
            ::close(connection);
        }
    }

    bool readMore(int connection, std::string& buffer) const {
        char block[65536];
        if (!waitFor(connection, POLLIN))
            return false;
        const ssize_t n = ::recv(connection, block, sizeof block, 0);
        if (n <= 0)
            return false;
        buffer.append(block, static_cast<std::size_t>(n));
        return true;
    }

    void handle(int connection) {
        std::string buffer;
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(connection, buffer))
                return;
        }
        Request request;
        std::string_view head(buffer.data(), headEnd);
        const auto lineEnd = [](std::string_view text) { return std::min(text.find("\r\n"), text.size()); };
        std::string_view line = head.substr(0, lineEnd(head));
        request.method = std::string(line.substr(0, line.find(' ')));
        line.remove_prefix(std::min(line.find(' ') + 1, line.size()));
        request.target = std::string(line.substr(0, line.find(' ')));
        head.remove_prefix(std::min(lineEnd(head) + 2, head.size()));
        std::size_t contentLength = 0;
        while (!head.empty()) {
            const std::string_view field = head.substr(0, lineEnd(head));
            head.remove_prefix(std::min(field.size() + 2, head.size()));
            const auto colon = field.find(':');
            if (colon == std::string_view::npos)
                continue;
            std::string_view value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
            if (platform::ascii::equalsIgnoringCase(field.substr(0, colon), "Content-Length"))
                contentLength = std::stoul(std::string(value));
        }
        buffer.erase(0, headEnd + 4);
        while (buffer.size() < contentLength) {
            if (!readMore(connection, buffer))
                return;
        }
        request.body = buffer.substr(0, contentLength);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const Reply reply = handler_(request);
        const std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                                     " Reply\r\nContent-Type: " + reply.contentType +
                                     "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + reply.body;
        std::string_view rest(response);
        while (!rest.empty() && waitFor(connection, POLLOUT)) {
            const ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

} // namespace testing_support
