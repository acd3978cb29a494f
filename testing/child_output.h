#pragma once

#include "testing/eventually.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace testing_support {

// What a forked child writes to the read end `fd` of a pipe: everything until it closes its end (or ends), or
// its first `count` bytes, waiting at most `limit` in all. None when the limit passes first: a child that
// hangs fails the test that waits for it (which then kills it) instead of holding it up until CTest's own
// time-out.
inline std::optional<std::string> readFromChild(int fd,
                                                std::size_t count = std::numeric_limits<std::size_t>::max(),
                                                std::chrono::milliseconds limit = kHangLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

} // namespace testing_support
