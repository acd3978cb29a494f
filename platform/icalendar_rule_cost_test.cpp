#include "platform/icalendar_rule_cost.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform::icalendar {
namespace {

// A rule parsed from its text. Libical 3.0 keeps the BY lists in the rule itself and hands over only the copy
// of its RSCALE name, which the owner frees.
class ParsedRule {
public:
    explicit ParsedRule(const std::string& text) : rule_(icalrecurrencetype_from_string(text.c_str())) {}
    ~ParsedRule() { std::free(rule_.rscale); }
    ParsedRule(const ParsedRule&) = delete;
    ParsedRule& operator=(const ParsedRule&) = delete;

    const icalrecurrencetype& get() const { return rule_; }

private:
    icalrecurrencetype rule_;
};

// The start (in seconds) of the last date libical gives for `rule` from `start`, its times in `zone`.
double lastStart(const icalrecurrencetype& rule, const icaltimetype& start, icaltimezone* zone) {
    icalrecur_iterator* iterator = icalrecur_iterator_new(rule, start);
    double last = 0;
    for (icaltimetype next = icalrecur_iterator_next(iterator); !icaltime_is_null_time(next);
         next = icalrecur_iterator_next(iterator))
        last = static_cast<double>(icaltime_as_timet_with_zone(next, zone));
    icalrecur_iterator_free(iterator);
    return last;
}

// Expects the last date of `text` from `start` (a time of `zone`'s clock) to start no later than the bound.
void expectLastDateWithinTheBound(const std::string& text, const char* zone, icaltimetype start) {
    icaltimezone* timezone = icaltimezone_get_builtin_timezone(zone);
    ASSERT_NE(timezone, nullptr) << zone;
    start = icaltime_set_timezone(&start, timezone);
    const ParsedRule parsed(text);
    const icalrecurrencetype& rule = parsed.get();
    const std::optional<double> bound =
        lastStartAtMost(rule, start, static_cast<double>(icaltime_as_timet_with_zone(start, timezone)));
    ASSERT_TRUE(bound) << text;
    EXPECT_LE(lastStart(rule, start, timezone), *bound)
        << text << " from " << icaltime_as_ical_string(start) << " in " << zone;
}

TEST(ICalendarRuleCost, ACountedRuleGivesNoDateAfterTheLastStartItIsGiven) {
    // Rules with COUNT whose dates come regularly, from many starts (the 1st to the 28th, at night and by
    // day) in zones that change their offset: Berlin (daylight saving) and Apia, which skipped the 30th of
    // December 2011 when it moved across the date line.
    const std::vector<std::string> rules = {
        "FREQ=SECONDLY;COUNT=90",
        "FREQ=MINUTELY;INTERVAL=15;BYSECOND=0,30;COUNT=40",
        "FREQ=HOURLY;INTERVAL=5;BYMINUTE=0,30;COUNT=30",
        "FREQ=DAILY;COUNT=5",
        "FREQ=DAILY;INTERVAL=3;BYHOUR=8,20;COUNT=9",
        "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=20",
        "FREQ=DAILY;INTERVAL=3;BYDAY=SA;COUNT=4",
        "FREQ=WEEKLY;COUNT=10",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;WKST=SU;COUNT=12",
        "FREQ=WEEKLY;BYDAY=SU;COUNT=3",
        "FREQ=MONTHLY;COUNT=6",
        "FREQ=MONTHLY;BYDAY=2TU;COUNT=6",
        "FREQ=MONTHLY;INTERVAL=5;BYDAY=-4SU;COUNT=5",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4",
        "FREQ=MONTHLY;BYMONTHDAY=31,-28;COUNT=7",
        "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=120",
        "FREQ=YEARLY;COUNT=3",
        "FREQ=YEARLY;BYMONTH=1,7;COUNT=5",
        "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH;COUNT=3",
        "FREQ=YEARLY;BYDAY=20MO;COUNT=3",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28;COUNT=4",
    };
    struct Zone {
        const char* id;
        int firstYear;
    };
    for (const Zone& zone : {Zone{"UTC", 2023}, Zone{"Europe/Berlin", 2023}, Zone{"Pacific/Apia", 2011}})
        for (const std::string& rule : rules)
            for (int month = 0; month < 24; ++month)
                for (int day : {1, 19, 28}) {
                    icaltimetype start = icaltime_null_time();
                    start.year = zone.firstYear + month / 12;
                    start.month = 1 + month % 12;
                    start.day = day;
                    start.hour = (day * 5 + month) % 24;
                    start.minute = 30;
                    expectLastDateWithinTheBound(rule, zone.id, start);
                }
    // Libical steps on the zone's clock: ninety minutes from 01:45 on the night summer time ends take two
    // and a half hours.
    expectLastDateWithinTheBound("FREQ=MINUTELY;COUNT=90", "Europe/Berlin",
                                 icaltime_from_string("20231029T014500"));
}

TEST(ICalendarRuleCost, ARuleWhoseDatesMayLeavePeriodsEmptyHasNoLastStartBeforeItIsWalked) {
    struct Case {
        const char* rule;
        const char* start;
    };
    for (const Case& c : {
             Case{"FREQ=DAILY;UNTIL=20300101T000000Z", "20240110T090000Z"}, // no count
             Case{"FREQ=HOURLY;BYHOUR=9;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=DAILY;BYMONTH=6;COUNT=5", "20240110T090000Z"},
             Case{"FREQ=DAILY;INTERVAL=7;BYDAY=MO;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=WEEKLY;BYMONTH=6;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=WEEKLY;BYMONTHDAY=13;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=MONTHLY;COUNT=3", "20240131T090000Z"},
             Case{"FREQ=MONTHLY;BYMONTHDAY=31;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=MONTHLY;BYDAY=5MO;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=2;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=YEARLY;COUNT=3", "20240229T090000Z"},
             Case{"FREQ=YEARLY;BYWEEKNO=20;COUNT=2", "20240110T090000Z"},
             Case{"RSCALE=CHINESE;FREQ=MONTHLY;COUNT=3", "20240110T090000Z"},
         }) {
        SCOPED_TRACE(c.rule);
        const icaltimetype start = icaltime_from_string(c.start);
        EXPECT_EQ(lastStartAtMost(ParsedRule(c.rule).get(), start, 0), std::nullopt);
    }
}

} // namespace
} // namespace platform::icalendar
