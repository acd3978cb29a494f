#include "platform/log_sinks.h"

#include <ctime>
#include <gtest/gtest.h>
#include <vector>

namespace platform::log_sinks {
namespace {

TEST(SystemLogSink, EntriesGoToTheInnermostSinkAndTheOuterOneComesBack) {
    std::vector<std::string> outer;
    std::vector<std::string> inner;
    ScopedSystemLogSink outerSink(
        [&](const SystemLogEntry& e) { outer.push_back(e.category + "/" + e.message); });
    writeSystemLog(SystemLogType::info, "com.harrowmere", "ASR", "one");
    {
        ScopedSystemLogSink innerSink(
            [&](const SystemLogEntry& e) { inner.push_back(e.category + "/" + e.message); });
        EXPECT_TRUE(systemLogEnables(SystemLogType::debug));
        writeSystemLog(SystemLogType::fault, "com.harrowmere", "VAD", "two");
    }
    writeSystemLog(SystemLogType::notice, "com.harrowmere", "ASR", "three");
    EXPECT_EQ(outer, (std::vector<std::string>{"ASR/one", "ASR/three"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"VAD/two"}));
}

TEST(SystemLogSink, AThrowingSinkDoesNotReachTheCaller) {
    ScopedSystemLogSink sink([](const SystemLogEntry&) { throw std::runtime_error("sink broke"); });
    EXPECT_NO_THROW(writeSystemLog(SystemLogType::error, "s", "c", "m"));
}

TEST(LocalTimeOfDay, PadsEveryFieldAndKeepsMilliseconds) {
    using namespace std::chrono;
    struct Case {
        std::int64_t unixSeconds;
        int milliseconds;
        const char* fraction;
    };
    const Case cases[] = {{1'700'000'000, 5, ".005"}, {1'700'003'599, 999, ".999"}, {0, 0, ".000"}};
    for (const auto& c : cases) {
        const system_clock::time_point time{seconds{c.unixSeconds} + milliseconds{c.milliseconds}};
        std::time_t whole = static_cast<std::time_t>(c.unixSeconds);
        std::tm local{};
        ::localtime_r(&whole, &local);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%02d:%02d:%02d%s", local.tm_hour, local.tm_min,
                      local.tm_sec, c.fraction);
        EXPECT_EQ(localTimeOfDay(time), expected);
    }
}

} // namespace
} // namespace platform::log_sinks
