#include "engine/foundation/app_logger.h"

#include "platform/log_sinks.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace corvenna {
namespace {

namespace sinks = platform::log_sinks;

struct SharedConfiguration {
    std::mutex mutex;
    AppLogger::Configuration values;
};

SharedConfiguration& sharedConfiguration() {
    // Never freed: components may log while static objects are being destroyed.
    static auto* shared = new SharedConfiguration;
    return *shared;
}

struct DefaultSubsystem {
    std::mutex mutex;
    std::string value = "com.harrowmere";
};

DefaultSubsystem& defaultSubsystemSlot() {
    static auto* slot = new DefaultSubsystem;
    return *slot;
}

sinks::SystemLogType systemLogType(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug:
        return sinks::SystemLogType::debug;
    case AppLogger::Level::info:
        return sinks::SystemLogType::info;
    case AppLogger::Level::notice:
        return sinks::SystemLogType::notice;
    case AppLogger::Level::warning:
    case AppLogger::Level::error:
        return sinks::SystemLogType::error;
    case AppLogger::Level::fault:
        return sinks::SystemLogType::fault;
    }
    return sinks::SystemLogType::notice;
}

// One call, so that lines of different threads never mix (stderr's lock is held for the whole line). The
// error flag is cleared afterwards so that one failure does not fail every later line.
bool writeToStandardError(const std::string& line) {
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stderr) == line.size();
    const int code = errno;
    if (!written) {
        std::clearerr(stderr);
        errno = code;
    }
    return written;
}

void reportOnStandardOutput(std::string_view prefix, int code) {
    const std::string line =
        std::string(prefix) + std::generic_category().message(code == 0 ? EIO : code) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 5)
        return std::nullopt;
    return static_cast<Level>(rawValue);
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::string AppLogger::defaultSubsystem() {
    auto& slot = defaultSubsystemSlot();
    std::lock_guard lock(slot.mutex);
    return slot.value;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    auto& slot = defaultSubsystemSlot();
    std::lock_guard lock(slot.mutex);
    slot.value = std::move(subsystem);
}

AppLogger::Level AppLogger::minimumLevel() {
    return configuration().minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    shared.values.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    return configuration().mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    shared.values.mirrorsToConsole = mirrors;
}

AppLogger::Configuration AppLogger::configuration() {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    return shared.values;
}

void AppLogger::log(Level level, std::string_view message) const {
    const Configuration settings = configuration();
    if (level < settings.minimumLevel)
        return;

    const auto type = systemLogType(level);
    if (sinks::systemLogEnables(type))
        sinks::writeSystemLog(type, subsystem_, category_, message);

    if (settings.mirrorsToConsole && level >= Level::warning) {
        if (!writeToStandardError(consoleLine(level, category_, message, std::chrono::system_clock::now()))) {
            reportOnStandardOutput("Failed to write to stderr: ", errno);
        }
    }
}

std::string_view consoleWord(AppLogger::Level level) {
    switch (level) {
    case AppLogger::Level::debug:
        return "DEBUG";
    case AppLogger::Level::info:
        return "INFO";
    case AppLogger::Level::notice:
        return "NOTICE";
    case AppLogger::Level::warning:
        return "WARN";
    case AppLogger::Level::error:
        return "ERROR";
    case AppLogger::Level::fault:
        return "FAULT";
    }
    return "NOTICE";
}

std::string consoleLine(AppLogger::Level level, std::string_view category, std::string_view message,
                        std::chrono::system_clock::time_point time) {
    std::string line;
    line.reserve(40 + category.size() + message.size());
    line += '[';
    line += platform::log_sinks::localTimeOfDay(time);
    line += "] [";
    line += consoleWord(level);
    line += "] [Corvenna.";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    if (!writeToStandardError(consoleLine(level, category, message, std::chrono::system_clock::now()))) {
        reportOnStandardOutput("Fatal: Failed to write to standard error. Underlying error: ", errno);
    }
}

} // namespace corvenna
