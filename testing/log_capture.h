#pragma once

// The engine's log entries while the object lives (the system log is bypassed meanwhile), for tests that
// check what was logged. Entries may come from any thread. Header-only.

#include "platform/log_sinks.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class LogCapture {
public:
    LogCapture()
        : sink_([this](const platform::log_sinks::SystemLogEntry& entry) {
              std::lock_guard lock(mutex_);
              entries_.push_back(entry);
          }) {}

    std::vector<platform::log_sinks::SystemLogEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The messages of one category, in order.
    std::vector<std::string> messages(std::string_view category) const {
        std::vector<std::string> found;
        for (const auto& entry : entries()) {
            if (entry.category == category)
                found.push_back(entry.message);
        }
        return found;
    }
    bool contains(std::string_view category, std::string_view message) const {
        const auto found = messages(category);
        return std::find(found.begin(), found.end(), message) != found.end();
    }
    // Messages of the category that begin with the prefix.
    std::vector<std::string> startingWith(std::string_view category, std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& message : messages(category)) {
            if (message.starts_with(prefix))
                found.push_back(message);
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::log_sinks::SystemLogEntry> entries_;
    platform::log_sinks::ScopedSystemLogSink sink_;
};

} // namespace testing_support
