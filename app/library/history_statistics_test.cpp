#include "app/library/history_statistics.h"

#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace vellorquin {
namespace {

using namespace std::chrono;

platform::Date utc(int y, unsigned m, unsigned d, int hour, int minute = 0, int second = 0) {
    const auto time = sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute} + seconds{second};
    return platform::Date::fromUnixSeconds(static_cast<double>(time.time_since_epoch().count()));
}

Transcript entry(platform::Date date, std::string text, double duration = 0, std::string raw = "recognised") {
    Transcript t;
    t.date = date;
    t.raw = std::move(raw);
    t.text = std::move(text);
    t.duration = duration;
    return t;
}

const platform::TimeZoneCalendar& utcCalendar() {
    static const platform::TimeZoneCalendar calendar("UTC");
    return calendar;
}

TEST(HistoryStatistics, NothingToCountGivesZeros) {
    const HistoryStatistics empty({}, std::nullopt, utcCalendar());
    EXPECT_EQ(empty, HistoryStatistics{});
    // Entries awaiting transcription have no raw text; a raw text of a space is still text.
    const std::vector<Transcript> awaiting = {
        entry(utc(2024, 1, 1, 9), "Recording — awaiting transcription", 60, ""),
        entry(utc(2024, 1, 2, 9), "", 30, "")};
    EXPECT_EQ(HistoryStatistics(awaiting, std::nullopt, utcCalendar()), HistoryStatistics{});
    const std::vector<Transcript> blank = {entry(utc(2024, 1, 1, 9), "", 30, " ")};
    EXPECT_EQ(HistoryStatistics(blank, std::nullopt, utcCalendar()).recordingCount, 1);
}

TEST(HistoryStatistics, SumsTheCountedEntries) {
    const std::vector<Transcript> entries = {
        entry(utc(2024, 5, 1, 8), "Hello,  world.", 30),
        entry(utc(2024, 5, 1, 9), "", -1), // counted, no words, unknown duration
        entry(utc(2024, 5, 3, 9), "one two three", 90),
        entry(utc(2024, 5, 4, 9), "ignored words", 45, ""),
    };
    const HistoryStatistics statistics(entries, std::nullopt, utcCalendar());
    EXPECT_EQ(statistics.recordingCount, 3);
    EXPECT_EQ(statistics.wordCount, 5);
    EXPECT_EQ(statistics.audioSeconds, 120.0);
    EXPECT_EQ(statistics.audioMinutes(), 2);
    EXPECT_EQ(statistics.activeDayCount, 2);
}

TEST(HistoryStatistics, WordsAreRunsOfCharactersThatAreNotWhiteSpace) {
    struct Case {
        const char* text;
        std::int64_t words;
    };
    const Case cases[] = {
        {"", 0},
        {"Hello,  world.", 2},
        {"  leading and trailing  ", 3},
        {"tab\tline\nreturn\r\nno-break\xC2\xA0space\xE2\x80\x83"
         "em",
         6},
        {"- / ... !", 4},
        {"caf\xC3\xA9 cafe\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 3},
        {"\xE2\x80\xA8\xE2\x80\xA9", 0}, // line and paragraph separators
        {"a \xCC\x81"
         "b",
         2}, // a combining mark on a space stays white space
    };
    for (const Case& c : cases) {
        const std::vector<Transcript> entries = {entry(utc(2024, 5, 1, 8), c.text)};
        EXPECT_EQ(HistoryStatistics(entries, std::nullopt, utcCalendar()).wordCount, c.words) << c.text;
    }
}

TEST(HistoryStatistics, DurationsThatAreUnknownAddNothing) {
    struct Case {
        std::vector<double> durations;
        double seconds;
        std::int64_t minutes;
    };
    const std::vector<Case> cases = {
        {{30, -1, 90}, 120, 2},
        {{119}, 119, 1},
        {{59.9}, 59.9, 0},
        {{std::numeric_limits<double>::quiet_NaN(), 60}, 60, 1},
        {{std::numeric_limits<double>::infinity(), 61}, 61, 1},
        {{-std::numeric_limits<double>::infinity(), 0}, 0, 0},
        {{1e308, 1e308}, std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        std::vector<Transcript> entries;
        for (double duration : c.durations)
            entries.push_back(entry(utc(2024, 5, 1, 8), "x", duration));
        const HistoryStatistics statistics(entries, std::nullopt, utcCalendar());
        EXPECT_EQ(statistics.audioSeconds, c.seconds) << ::testing::PrintToString(c.durations);
        EXPECT_EQ(statistics.audioMinutes(), c.minutes) << ::testing::PrintToString(c.durations);
    }
}

TEST(HistoryStatistics, StartDateIsInclusive) {
    const platform::Date start = utc(2024, 5, 10, 12);
    const std::vector<Transcript> entries = {
        entry(start.adding(-1), "too early", 10),
        entry(start, "at the start", 20),
        entry(start.adding(3600), "later", 40),
    };
    const HistoryStatistics since(entries, start, utcCalendar());
    EXPECT_EQ(since.recordingCount, 2);
    EXPECT_EQ(since.wordCount, 4);
    EXPECT_EQ(since.audioSeconds, 60.0);
    EXPECT_EQ(HistoryStatistics(entries, std::nullopt, utcCalendar()).recordingCount, 3);
    EXPECT_EQ(HistoryStatistics(entries, start.adding(3601), utcCalendar()), HistoryStatistics{});
}

TEST(HistoryStatistics, ActiveDaysFollowTheCalendarsDays) {
    struct Case {
        const char* name;
        const char* zone;
        std::vector<platform::Date> dates;
        std::int64_t days;
    };
    const std::vector<Case> cases = {
        {"23:59 and 00:01 the next day", "UTC", {utc(2024, 5, 1, 23, 59), utc(2024, 5, 2, 0, 1)}, 2},
        {"same day", "UTC", {utc(2024, 5, 1, 0, 0), utc(2024, 5, 1, 23, 59, 59)}, 1},
        {"one entry", "UTC", {utc(2024, 5, 1, 12)}, 1},
        // 23:30 and 00:30 in Berlin, both on 15 January in UTC.
        {"midnight in Berlin", "Europe/Berlin", {utc(2024, 1, 15, 22, 30), utc(2024, 1, 15, 23, 30)}, 2},
        {"midnight in Berlin seen in UTC", "UTC", {utc(2024, 1, 15, 22, 30), utc(2024, 1, 15, 23, 30)}, 1},
        // 00:30 CET and 23:30 CEST on the 23-hour day of the spring change.
        {"daylight-saving day in Berlin",
         "Europe/Berlin",
         {utc(2024, 3, 30, 23, 30), utc(2024, 3, 31, 21, 30)},
         1},
        {"daylight-saving day seen in UTC", "UTC", {utc(2024, 3, 30, 23, 30), utc(2024, 3, 31, 21, 30)}, 2},
        {"out of order over three days",
         "UTC",
         {utc(2024, 5, 3, 1), utc(2024, 5, 1, 1), utc(2024, 5, 3, 2), utc(2024, 5, 2, 1), utc(2024, 5, 1, 2)},
         3},
    };
    for (const Case& c : cases) {
        std::vector<Transcript> entries;
        for (platform::Date date : c.dates)
            entries.push_back(entry(date, "x"));
        entries.push_back(entry(utc(2020, 1, 1, 12), "awaiting", 0, "")); // not counted, adds no day
        const platform::TimeZoneCalendar calendar(c.zone);
        EXPECT_EQ(HistoryStatistics(entries, std::nullopt, calendar).activeDayCount, c.days) << c.name;
    }
}

} // namespace
} // namespace vellorquin
