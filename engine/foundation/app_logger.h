#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// The one logger of the engine. Each component keeps a value with its category ("ASR", "SystemInfo", ...).
// Messages go to the system log under subsystem and category; warnings and worse are also mirrored as one
// line on standard error. The minimum level and the mirror switch are process-wide and thread-safe.
class AppLogger {
public:
    // Ordered by raw value.
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // The level of a raw value 0...5; no level for anything else.
    static std::optional<Level> levelFromRawValue(int rawValue);

    // The process-wide settings.
    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // Under the current defaultSubsystem().
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    // Read when a logger is made with a category alone; initially "com.harrowmere".
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    // Each access takes the configuration lock on its own.
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);
    static Configuration configuration(); // both settings, read together

private:
    void log(Level level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
};

// DEBUG, INFO, NOTICE, WARN, ERROR, FAULT.
std::string_view consoleWord(AppLogger::Level level);

// "[HH:mm:ss.SSS] [WORD] [Corvenna.<category>] <message>" and a line feed; the time of day is local.
std::string consoleLine(AppLogger::Level level, std::string_view category, std::string_view message,
                        std::chrono::system_clock::time_point time);

// Writes console lines to standard error one at a time, whatever the level and the process-wide settings.
class LogConsole {
public:
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex mutex_;
};

} // namespace corvenna
