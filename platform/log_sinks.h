#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Where the engine's log messages end up: the system log (syslog(3)) and the local clock of the console line.
namespace platform::log_sinks {

// Entry types of the system log, from least to most severe.
enum class SystemLogType {
    debug,  // LOG_DEBUG
    info,   // LOG_INFO
    notice, // LOG_NOTICE
    error,  // LOG_ERR
    fault,  // LOG_CRIT
};

struct SystemLogEntry {
    SystemLogType type = SystemLogType::notice;
    std::string subsystem;
    std::string category;
    std::string message;
};

using SystemLogSink = std::function<void(const SystemLogEntry&)>;

// Whether entries of this type reach the system log: syslog's priority mask decides, and every type passes
// while a ScopedSystemLogSink is installed.
bool systemLogEnables(SystemLogType type);

// Writes one entry through syslog(3) (facility LOG_USER) as "[subsystem:category] message", or hands it to
// the installed sink. Safe from any thread; never throws.
void writeSystemLog(SystemLogType type, std::string_view subsystem, std::string_view category,
                    std::string_view message);

// Sends every system-log entry of the process to `sink` instead of syslog(3) for the life of the object, so
// that tests can see the entries. Sinks nest: the previous one is back when the object goes.
class ScopedSystemLogSink {
public:
    explicit ScopedSystemLogSink(SystemLogSink sink);
    ~ScopedSystemLogSink();
    ScopedSystemLogSink(const ScopedSystemLogSink&) = delete;
    ScopedSystemLogSink& operator=(const ScopedSystemLogSink&) = delete;

private:
    std::shared_ptr<const SystemLogSink> previous_;
};

// The local wall-clock time of day as "HH:mm:ss.SSS" (24-hour clock, milliseconds), in the time zone of TZ or
// else /etc/localtime as the process found it when it first asked.
std::string localTimeOfDay(std::chrono::system_clock::time_point time);

} // namespace platform::log_sinks
