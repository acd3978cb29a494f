#pragma once

#include "engine/foundation/app_logger.h"
#include "platform/log_sinks.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// The system-log entries written while it lives, with the logger settings put back afterwards.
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

    std::vector<platform::log_sinks::SystemLogEntry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    // The messages of the entries written under this category, in order.
    std::vector<std::string> messages(std::string_view category) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& entry : entries_) {
            if (entry.category == category)
                out.push_back(entry.message);
        }
        return out;
    }

private:
    corvenna::AppLogger::Configuration saved_ = corvenna::AppLogger::configuration();
    std::mutex mutex_;
    std::vector<platform::log_sinks::SystemLogEntry> entries_;
    platform::log_sinks::ScopedSystemLogSink sink_;
};

} // namespace testing_support
