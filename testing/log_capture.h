#pragma once

// Test support: the engine's log messages of one category while the object lives (the system-log sink of
// platform/log_sinks), for tests that assert what a component logged. Header-only.

#include "platform/log_sinks.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
public:
    explicit LogCapture(std::string category)
        : category_(std::move(category)), sink_([this](const platform::log_sinks::SystemLogEntry& entry) {
              if (entry.category != category_)
                  return;
              std::lock_guard lock(mutex_);
              lines_.push_back(entry.message);
          }) {}

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool hasPrefix(const std::string& prefix) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }

private:
    std::string category_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::log_sinks::ScopedSystemLogSink sink_;
};

} // namespace testing_support
