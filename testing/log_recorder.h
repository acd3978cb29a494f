#pragma once

#include "engine/foundation/app_logger.h"
#include "platform/log_sinks.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The system-log entries written while it lives (from any thread), with the logger settings put back
// afterwards.
class LogRecorder {
public:
    LogRecorder()
        : sink_([this](const platform::log_sinks::SystemLogEntry& entry) {
              std::lock_guard lock(mutex_);
              entries_.push_back(entry);
          }) {}
    ~LogRecorder() { corvenna::AppLogger::setMinimumLevel(saved_.minimumLevel); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<platform::log_sinks::SystemLogEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    // The messages of the entries written under this category, in order.
    std::vector<std::string> messages(std::string_view category) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& entry : entries_) {
            if (entry.category == category)
                out.push_back(entry.message);
        }
        return out;
    }
    bool contains(std::string_view category, std::string_view message) const {
        const auto found = messages(category);
        return std::find(found.begin(), found.end(), message) != found.end();
    }
    // The messages of the category that begin with the prefix.
    std::vector<std::string> startingWith(std::string_view category, std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& message : messages(category)) {
            if (message.starts_with(prefix))
                found.push_back(message);
        }
        return found;
    }

private:
    corvenna::AppLogger::Configuration saved_ = corvenna::AppLogger::configuration();
    mutable std::mutex mutex_;
    std::vector<platform::log_sinks::SystemLogEntry> entries_;
    platform::log_sinks::ScopedSystemLogSink sink_;
};

} // namespace testing_support
