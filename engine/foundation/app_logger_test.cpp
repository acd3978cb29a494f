#include "engine/foundation/app_logger.h"
#include "platform/log_sinks.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvenna {
namespace {

namespace sinks = platform::log_sinks;
using Level = AppLogger::Level;

// Redirects a file descriptor (standard error or output) into a pipe until finish(), which returns what was
// written. The pipe holds 64 KiB, far more than any test writes.
class CapturedDescriptor {
public:
    explicit CapturedDescriptor(int fd) : fd_(fd) {
        std::fflush(nullptr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        readEnd_ = ends[0];
        saved_ = ::dup(fd_);
        ::dup2(ends[1], fd_);
        ::close(ends[1]);
    }
    ~CapturedDescriptor() { restore(); }

    std::string finish() {
        restore();
        std::string text;
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(readEnd_, buffer, sizeof buffer)) > 0)
            text.append(buffer, count);
        ::close(readEnd_);
        readEnd_ = -1;
        return text;
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

    int fd_;
    int saved_ = -1;
    int readEnd_ = -1;
};

// Every system-log entry of the test, with the process-wide settings put back afterwards.
class AppLoggerTest : public ::testing::Test {
protected:
    AppLoggerTest()
        : sink_([this](const sinks::SystemLogEntry& entry) {
              std::lock_guard lock(mutex_);
              entries_.push_back(entry);
          }) {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
    }
    ~AppLoggerTest() override {
        AppLogger::setMinimumLevel(saved_.minimumLevel);
        AppLogger::setMirrorsToConsole(saved_.mirrorsToConsole);
    }

    std::vector<sinks::SystemLogEntry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    static void logAt(const AppLogger& logger, Level level, std::string_view message) {
        switch (level) {
        case Level::debug:
            return logger.debug(message);
        case Level::info:
            return logger.info(message);
        case Level::notice:
            return logger.notice(message);
        case Level::warning:
            return logger.warning(message);
        case Level::error:
            return logger.error(message);
        case Level::fault:
            return logger.fault(message);
        }
    }

private:
    AppLogger::Configuration saved_ = AppLogger::configuration();
    std::mutex mutex_;
    std::vector<sinks::SystemLogEntry> entries_;
    sinks::ScopedSystemLogSink sink_;
};

const std::regex kTimeOfDay(R"(\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3}\] )");

TEST_F(AppLoggerTest, MirrorLineHasTheExactConsoleShape) {
    const AppLogger logger("ASR");
    CapturedDescriptor captured(STDERR_FILENO);
    logger.warning("decoder fell behind");
    const std::string line = captured.finish();

    ASSERT_GE(line.size(), 15U);
    std::smatch match;
    const std::string head = line.substr(0, 15);
    EXPECT_TRUE(std::regex_match(head, match, kTimeOfDay)) << line;
    EXPECT_EQ(line.substr(15), "[WARN] [Corvenna.ASR] decoder fell behind\n");
}

TEST_F(AppLoggerTest, LevelsMinimumAndMirrorDecideWhereAMessageGoes) {
    struct Case {
        Level minimum;
        bool mirror;
        Level level;
        bool toSystemLog;
        const char* consoleWord; // nullptr: nothing on standard error
        sinks::SystemLogType type;
    };
    const Case cases[] = {
        {Level::debug, true, Level::debug, true, nullptr, sinks::SystemLogType::debug},
        {Level::debug, true, Level::info, true, nullptr, sinks::SystemLogType::info},
        {Level::debug, true, Level::notice, true, nullptr, sinks::SystemLogType::notice},
        {Level::debug, true, Level::warning, true, "WARN", sinks::SystemLogType::error},
        {Level::debug, true, Level::error, true, "ERROR", sinks::SystemLogType::error},
        {Level::debug, true, Level::fault, true, "FAULT", sinks::SystemLogType::fault},
        {Level::error, true, Level::warning, false, nullptr, sinks::SystemLogType::error},
        {Level::error, true, Level::error, true, "ERROR", sinks::SystemLogType::error},
        {Level::error, true, Level::fault, true, "FAULT", sinks::SystemLogType::fault},
        {Level::info, true, Level::debug, false, nullptr, sinks::SystemLogType::debug},
        {Level::debug, false, Level::warning, true, nullptr, sinks::SystemLogType::error},
        {Level::debug, false, Level::fault, true, nullptr, sinks::SystemLogType::fault},
        {Level::fault, false, Level::error, false, nullptr, sinks::SystemLogType::error},
    };
    const AppLogger logger("com.corvenna.tts", "Kokoro");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "minimum " << static_cast<int>(c.minimum) << ", mirror "
                                        << c.mirror << ", level " << static_cast<int>(c.level));
        AppLogger::setMinimumLevel(c.minimum);
        AppLogger::setMirrorsToConsole(c.mirror);
        const std::size_t before = entries().size();

        CapturedDescriptor captured(STDERR_FILENO);
        logAt(logger, c.level, "voice loaded");
        const std::string console = captured.finish();

        const auto after = entries();
        if (c.toSystemLog) {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_EQ(after.back().type, c.type);
            EXPECT_EQ(after.back().subsystem, "com.corvenna.tts");
            EXPECT_EQ(after.back().category, "Kokoro");
            EXPECT_EQ(after.back().message, "voice loaded");
        } else {
            EXPECT_EQ(after.size(), before);
        }
        if (c.consoleWord != nullptr) {
            EXPECT_EQ(console.substr(15),
                      std::string("[") + c.consoleWord + "] [Corvenna.Kokoro] voice loaded\n");
        } else {
            EXPECT_EQ(console, "");
        }
    }
}

TEST_F(AppLoggerTest, LineBreaksInAMessageAreWrittenAsTheyAre) {
    const AppLogger logger("Chunker");
    CapturedDescriptor captured(STDERR_FILENO);
    logger.error("first line\nsecond line with 100% and %s");
    const std::string console = captured.finish();
    EXPECT_EQ(console.substr(15), "[ERROR] [Corvenna.Chunker] first line\nsecond line with 100% and %s\n");
}

TEST_F(AppLoggerTest, AFailedMirrorWriteIsReportedOnStandardOutputAndDropped) {
    const AppLogger logger("ASR");
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    CapturedDescriptor output(STDOUT_FILENO);
    {
        CapturedDescriptor error(STDERR_FILENO);
        ::dup2(full, STDERR_FILENO); // every write now fails with ENOSPC
        logger.warning("lost");
        LogConsole console;
        console.write(Level::error, "ASR", "lost too");
        error.finish();
    }
    ::close(full);
    EXPECT_EQ(output.finish(), "Failed to write to stderr: No space left on device\n"
                               "Fatal: Failed to write to standard error. Underlying error: No space left "
                               "on device\n");

    // Standard error works again for the next line.
    CapturedDescriptor again(STDERR_FILENO);
    logger.warning("back");
    EXPECT_EQ(again.finish().substr(15), "[WARN] [Corvenna.ASR] back\n");
}

TEST_F(AppLoggerTest, LogConsoleWritesWhateverTheSettings) {
    AppLogger::setMirrorsToConsole(false);
    AppLogger::setMinimumLevel(Level::fault);
    LogConsole console;
    CapturedDescriptor captured(STDERR_FILENO);
    console.write(Level::info, "Bench", "one");
    console.write(Level::warning, "Bench", "two");
    const std::string text = captured.finish();
    ASSERT_EQ(text.size(),
              2 * 15 + std::string("[INFO] [Corvenna.Bench] one\n[WARN] [Corvenna.Bench] two\n").size());
    EXPECT_EQ(text.substr(15, 28), "[INFO] [Corvenna.Bench] one\n");
    EXPECT_EQ(text.substr(58), "[WARN] [Corvenna.Bench] two\n");
    EXPECT_TRUE(entries().empty());
}

TEST_F(AppLoggerTest, LinesFromManyThreadsNeverMix) {
    const AppLogger logger("Parallel");
    CapturedDescriptor captured(STDERR_FILENO);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 50; ++i)
                logger.warning("thread " + std::to_string(t) + " message " + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::string text = captured.finish();

    const std::regex line(
        R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[WARN\] \[Corvenna\.Parallel\] thread [0-3] message \d+)");
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
        EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line))
            << text.substr(start, end - start);
    }
    EXPECT_EQ(count, 200U);
    EXPECT_EQ(start, text.size());
}

TEST(AppLoggerLevel, RawValuesZeroToFiveAreTheLevelsInOrder) {
    const Level expected[] = {Level::debug,   Level::info,  Level::notice,
                              Level::warning, Level::error, Level::fault};
    for (int raw = 0; raw <= 5; ++raw)
        EXPECT_EQ(AppLogger::levelFromRawValue(raw), expected[raw]);
    EXPECT_EQ(AppLogger::levelFromRawValue(6), std::nullopt);
    EXPECT_EQ(AppLogger::levelFromRawValue(-1), std::nullopt);
    EXPECT_LT(Level::notice, Level::warning);
    EXPECT_GE(Level::fault, Level::error);
}

TEST(AppLoggerLevel, ConsoleWords) {
    const std::pair<Level, std::string_view> words[] = {
        {Level::debug, "DEBUG"},  {Level::info, "INFO"},   {Level::notice, "NOTICE"},
        {Level::warning, "WARN"}, {Level::error, "ERROR"}, {Level::fault, "FAULT"},
    };
    for (const auto& [level, word] : words)
        EXPECT_EQ(consoleWord(level), word);
}

TEST(AppLoggerSubsystem, LoggersKeepTheDefaultSubsystemTheyWereMadeWith) {
    const std::string saved = AppLogger::defaultSubsystem();
    EXPECT_EQ(saved, "com.harrowmere");
    const AppLogger before("ASR");
    AppLogger::setDefaultSubsystem("com.example.other");
    const AppLogger after("ASR");
    AppLogger::setDefaultSubsystem(saved);

    EXPECT_EQ(before.subsystem(), "com.harrowmere");
    EXPECT_EQ(after.subsystem(), "com.example.other");
    EXPECT_EQ(AppLogger("com.corvenna.tts", "Kokoro").subsystem(), "com.corvenna.tts");
}

TEST(AppLoggerConfiguration, InitialSettingsAndEquality) {
    EXPECT_EQ(AppLogger::Configuration{}, (AppLogger::Configuration{Level::debug, true}));
    EXPECT_NE(AppLogger::Configuration{}, (AppLogger::Configuration{Level::debug, false}));
}

TEST(ConsoleLine, TimeOfDayIsLocalWithMilliseconds) {
    using namespace std::chrono;
    const system_clock::time_point time{seconds{1'700'000'000} + milliseconds{5}};
    const std::string line = consoleLine(Level::fault, "SystemInfo", "x", time);
    std::time_t whole = 1'700'000'000;
    std::tm local{};
    ::localtime_r(&whole, &local);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02d:%02d:%02d.005", local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_EQ(line, std::string("[") + expected + "] [FAULT] [Corvenna.SystemInfo] x\n");
}

} // namespace
} // namespace corvenna
