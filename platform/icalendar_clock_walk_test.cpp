#include "platform/icalendar_clock_walk.h"

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <memory>
#include <optional>
#include <string>

namespace platform::icalendar {
namespace {

TEST(ICalendarClockWalk, TakesNoMoreStepsThanItIsGiven) {
    // Every hour of the 2nd from 09:00 of UTC on the 1st: its first date is fifteen hours (steps) on.
    const icalrecurrencetype rule = icalrecurrencetype_from_string("FREQ=HOURLY;BYMONTHDAY=2");
    std::optional<ClockWalk> walk =
        ClockWalk::start(rule, icaltime_from_string("20250101T090000Z"), nullptr, true);
    ASSERT_TRUE(walk);
    ClockWalk::Occurrence found;
    double steps = 14;
    EXPECT_EQ(walk->next(steps, found), ClockWalk::Next::outOfSteps);
    EXPECT_LT(steps, 1);
    steps = 1;
    ASSERT_EQ(walk->next(steps, found), ClockWalk::Next::occurrence);
    EXPECT_EQ(static_cast<long>(found.instant), 1735776000L); // 2025-01-02T00:00:00Z
}

TEST(ICalendarClockWalk, StopsWhereAChangeOfItsClockGivesNoLaterTime) {
    // A zone of UTC whose clock goes back two and a half hours at 00:30Z on 1 June 2025 and forward again at
    // 12:00Z. The clock's times are read with the offsets a day either side, which do not see the change: an
    // hour on from 00:00Z the clock shows 22:30 of the day before, and 22:00, 23:00 and 00:00 of it are read
    // at or before where the walk stood, however the hour is set again.
    const char* definition = "BEGIN:VTIMEZONE\r\nTZID:Back and forth\r\n"
                             "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                             "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\n"
                             "BEGIN:STANDARD\r\nDTSTART:20250601T003000\r\n"
                             "TZOFFSETFROM:+0000\r\nTZOFFSETTO:-0230\r\nEND:STANDARD\r\n"
                             "BEGIN:STANDARD\r\nDTSTART:20250601T093000\r\n"
                             "TZOFFSETFROM:-0230\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\n"
                             "END:VTIMEZONE\r\n";
    const std::unique_ptr<icaltimezone, void (*)(icaltimezone*)> zone(
        icaltimezone_new(), [](icaltimezone* made) { icaltimezone_free(made, 1); });
    // The zone frees the definition with itself.
    ASSERT_NE(icaltimezone_set_component(zone.get(), icalparser_parse_string(definition)), 0);

    const icalrecurrencetype rule = icalrecurrencetype_from_string("FREQ=HOURLY");
    std::optional<ClockWalk> walk =
        ClockWalk::start(rule, icaltime_from_string("20250601T000000"), zone.get(), true);
    ASSERT_TRUE(walk);
    ClockWalk::Occurrence found;
    double steps = 100;
    ASSERT_EQ(walk->next(steps, found), ClockWalk::Next::occurrence);
    EXPECT_EQ(static_cast<long>(found.instant), 1748736000L); // 2025-06-01T00:00:00Z
    EXPECT_EQ(walk->next(steps, found), ClockWalk::Next::stuck);
}

TEST(ICalendarClockWalk, StepsInElapsedTimeThroughEveryChangeOfTheClockOneStepADate) {
    // Berlin puts its clock forward from 02:00 to 03:00 at 01:00Z on 29 March 2026 and back from 03:00 to
    // 02:00 at 01:00Z on 25 October 2026: from 22:00 the evening before, each date is one interval of
    // elapsed time after the one before, through both passes of the hour shown twice, and one step on.
    struct Case {
        const char* rule;
        double step; // seconds between its dates
    };
    const Case cases[] = {{"FREQ=HOURLY", 3600},
                          {"FREQ=HOURLY;INTERVAL=2", 7200},
                          {"FREQ=MINUTELY;INTERVAL=20", 1200},
                          {"FREQ=SECONDLY;INTERVAL=900", 900},
                          {"FREQ=HOURLY;BYMINUTE=0,30", 1800},
                          {"FREQ=MINUTELY;BYMINUTE=0,20,40", 1200}};
    icaltimezone* berlin = icaltimezone_get_builtin_timezone("Europe/Berlin");
    ASSERT_NE(berlin, nullptr);
    struct Evening {
        const char* clock;
        double instant;
    };
    for (const Evening& evening : {Evening{"20260328T220000", 1774731600},    // 2026-03-28T21:00:00Z
                                   Evening{"20261024T220000", 1792872000}}) { // 2026-10-24T20:00:00Z
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.rule) + " from " + evening.clock);
            std::optional<ClockWalk> walk = ClockWalk::start(
                icalrecurrencetype_from_string(c.rule), icaltime_from_string(evening.clock), berlin, true);
            ASSERT_TRUE(walk);
            const int dates = static_cast<int>(8 * 3600 / c.step);
            double steps = dates - 1;
            for (int k = 0; k < dates; ++k) {
                ClockWalk::Occurrence found;
                ASSERT_EQ(walk->next(steps, found), ClockWalk::Next::occurrence) << k;
                EXPECT_EQ(found.instant, evening.instant + k * c.step) << k;
            }
            EXPECT_EQ(steps, 0);
        }
    }
}

} // namespace
} // namespace platform::icalendar
