#include "platform/icalendar_clock_walk.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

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

} // namespace
} // namespace platform::icalendar
