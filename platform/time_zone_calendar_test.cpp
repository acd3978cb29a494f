#include "platform/error.h"
#include "platform/time_zone_calendar.h"
#include "testing/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono;

// A moment given in UTC.
Date utc(int y, unsigned m, unsigned d, int hour, int minute = 0, int second = 0) {
    const auto time = sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute} + seconds{second};
    return Date::fromUnixSeconds(static_cast<double>(time.time_since_epoch().count()));
}

TEST(TimeZoneCalendar, StartOfDayFollowsTheZonesMidnight) {
    struct Case {
        const char* zone;
        Date date;
        Date expected;
    };
    const Case cases[] = {
        {"UTC", utc(2024, 3, 10, 15, 30), utc(2024, 3, 10, 0)},
        {"UTC", utc(2024, 3, 10, 0), utc(2024, 3, 10, 0)},
        {"UTC", utc(2024, 3, 9, 23, 59, 59), utc(2024, 3, 9, 0)},
        // Berlin in winter is UTC+1: its midnight is 23:00 UTC of the day before.
        {"Europe/Berlin", utc(2024, 1, 15, 22, 59, 59), utc(2024, 1, 14, 23)},
        {"Europe/Berlin", utc(2024, 1, 15, 23), utc(2024, 1, 15, 23)},
        {"Europe/Berlin", utc(2024, 1, 15, 23, 1), utc(2024, 1, 15, 23)},
        // In summer it is UTC+2.
        {"Europe/Berlin", utc(2024, 7, 1, 21, 59), utc(2024, 6, 30, 22)},
        {"Europe/Berlin", utc(2024, 7, 1, 22, 1), utc(2024, 7, 1, 22)},
        // The day of the spring change starts at 00:00 CET, before the change at 02:00.
        {"Europe/Berlin", utc(2024, 3, 31, 10), utc(2024, 3, 30, 23)},
        {"Europe/Berlin", utc(2024, 4, 1, 10), utc(2024, 3, 31, 22)},
        // The autumn change repeats 02:00-03:00, not midnight.
        {"Europe/Berlin", utc(2024, 10, 27, 12), utc(2024, 10, 26, 22)},
        {"Europe/Berlin", utc(2024, 10, 28, 12), utc(2024, 10, 27, 23)},
        {"America/New_York", utc(2024, 3, 10, 3, 59), utc(2024, 3, 9, 5)},
        // Chile skips midnight when summer time begins: that day starts at 01:00 local time (UTC-3).
        {"America/Santiago", utc(2023, 9, 3, 15), utc(2023, 9, 3, 4)},
    };
    for (const Case& c : cases) {
        TimeZoneCalendar calendar(c.zone);
        EXPECT_EQ(calendar.startOfDay(c.date), c.expected)
            << c.zone << " " << c.date.unixSeconds() << " gave " << calendar.startOfDay(c.date).unixSeconds();
    }
}

TEST(TimeZoneCalendar, AddingDaysKeepsTheWallClockTimeAcrossDaylightSavingChanges) {
    TimeZoneCalendar berlin("Europe/Berlin");
    // 12:00 CET on 28 March is 12:00 CEST seven days later, one hour less in absolute time.
    EXPECT_EQ(berlin.addingDays(utc(2024, 3, 28, 11), 7), utc(2024, 4, 4, 10));
    EXPECT_EQ(berlin.addingDays(utc(2024, 4, 4, 10), -7), utc(2024, 3, 28, 11));
    TimeZoneCalendar utcCalendar("UTC");
    EXPECT_EQ(utcCalendar.addingDays(utc(2024, 2, 28, 6, 30), 2), utc(2024, 3, 1, 6, 30));
    EXPECT_EQ(utcCalendar.addingDays(utc(2024, 2, 28, 6, 30), -30), utc(2024, 1, 29, 6, 30));
}

TEST(TimeZoneCalendar, UnknownZoneIsRefused) {
    for (const char* id : {"Mars/Olympus_Mons", "", "Europe/berlin "}) {
        EXPECT_THROW(TimeZoneCalendar{id}, Error) << id;
    }
    EXPECT_EQ(TimeZoneCalendar("Europe/Berlin").timeZoneId(), "Europe/Berlin");
}

TEST(TimeZoneCalendar, LocalZoneComesFromTheEnvironment) {
    for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
        testing_support::ScopedEnv tz("TZ", zone);
        TimeZoneCalendar local;
        EXPECT_EQ(local.timeZoneId(), zone);
        const Date moment = utc(2024, 5, 5, 5);
        EXPECT_EQ(local.startOfDay(moment), TimeZoneCalendar(zone).startOfDay(moment));
    }
    EXPECT_EQ(TimeZoneCalendar("Asia/Tokyo").startOfDay(utc(2024, 5, 5, 5)), utc(2024, 5, 4, 15));
}

TEST(TimeZoneCalendar, CopiesMayBeUsedFromSeveralThreads) {
    const TimeZoneCalendar berlin("Europe/Berlin");
    std::vector<std::jthread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([berlin, t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                const Date date = utc(2024, 1, 15, 12).adding(86400.0 * (i % 20));
                const Date expected = utc(2024, 1, 14, 23).adding(86400.0 * (i % 20));
                if (berlin.startOfDay(date) != expected)
                    ++failures[t];
            }
        });
    }
    threads.clear();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
} // namespace platform
