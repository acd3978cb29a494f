#include "platform/log_sinks.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <syslog.h>

namespace platform::log_sinks {
namespace {

int priorityOf(SystemLogType type) {
    switch (type) {
    case SystemLogType::debug:
        return LOG_DEBUG;
    case SystemLogType::info:
        return LOG_INFO;
    case SystemLogType::notice:
        return LOG_NOTICE;
    case SystemLogType::error:
        return LOG_ERR;
    case SystemLogType::fault:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

// The installed sink; null means syslog(3). Read on every entry, so only the pointer copy is under the lock.
struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const SystemLogSink> sink;
};

SinkSlot& sinkSlot() {
    static auto* slot = new SinkSlot; // never freed: loggers may run during static destruction
    return *slot;
}

std::shared_ptr<const SystemLogSink> installedSink() {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    return slot.sink;
}

std::shared_ptr<const SystemLogSink> exchangeSink(std::shared_ptr<const SystemLogSink> sink) {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    slot.sink.swap(sink);
    return sink;
}

} // namespace

bool systemLogEnables(SystemLogType type) {
    if (installedSink())
        return true;
    // setlogmask(0) only reads the mask.
    return (::setlogmask(0) & LOG_MASK(priorityOf(type))) != 0;
}

void writeSystemLog(SystemLogType type, std::string_view subsystem, std::string_view category,
                    std::string_view message) {
    if (auto sink = installedSink()) {
        try {
            (*sink)(
                SystemLogEntry{type, std::string(subsystem), std::string(category), std::string(message)});
        } catch (...) {
            // Logging never fails its caller.
        }
        return;
    }
    // The message goes in as an argument, never as the format: a "%" in it is printed as it is.
    ::syslog(LOG_USER | priorityOf(type), "[%.*s:%.*s] %.*s", static_cast<int>(subsystem.size()),
             subsystem.data(), static_cast<int>(category.size()), category.data(),
             static_cast<int>(message.size()), message.data());
}

ScopedSystemLogSink::ScopedSystemLogSink(SystemLogSink sink)
    : previous_(exchangeSink(std::make_shared<const SystemLogSink>(std::move(sink)))) {}

ScopedSystemLogSink::~ScopedSystemLogSink() {
    exchangeSink(std::move(previous_));
}

std::string localTimeOfDay(std::chrono::system_clock::time_point time) {
    static std::once_flag zoneRead;
    std::call_once(zoneRead, [] { ::tzset(); });

    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto milliseconds = (sinceEpoch - seconds).count(); // 0...999, also before 1970
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    if (::localtime_r(&whole, &local) == nullptr)
        local = std::tm{};
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

} // namespace platform::log_sinks
