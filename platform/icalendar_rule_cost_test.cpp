#include "platform/icalendar_rule_cost.h"

#include <chrono>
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

// The first, the 19th and the last day of each month of `years` from `firstYear`, and 28 and 29 December, on
// either side of the first day that the next year's weeks may begin, at a time that moves through the day.
std::vector<icaltimetype> startsOfMonths(int firstYear, int years) {
    std::vector<icaltimetype> starts;
    for (int month = 0; month < 12 * years; ++month) {
        icaltimetype start = icaltime_null_time();
        start.year = firstYear + month / 12;
        start.month = 1 + month % 12;
        std::vector<int> days = {1, 19, icaltime_days_in_month(start.month, start.year)};
        if (start.month == 12)
            days.insert(days.end(), {28, 29});
        for (int day : days) {
            start.day = day;
            start.hour = (day * 5 + month) % 24;
            start.minute = 30;
            starts.push_back(start);
        }
    }
    return starts;
}

// Rules with COUNT whose dates leave some periods empty: limited to some months, days that some months lack,
// a 29 February, positions in a set, weeks of the year (the 53rd in some years only).
const std::vector<std::string>& irregularRules() {
    static const std::vector<std::string> rules = {
        "FREQ=DAILY;BYMONTH=6;COUNT=5",
        "FREQ=DAILY;BYMONTH=1,7;BYDAY=SA,SU;COUNT=8",
        "FREQ=DAILY;BYMONTH=3;BYHOUR=9,17;COUNT=70",
        "FREQ=DAILY;BYMONTHDAY=31;COUNT=4",
        "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=-1,15;COUNT=6",
        "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;COUNT=2",
        "FREQ=WEEKLY;BYMONTH=6;COUNT=3",
        "FREQ=WEEKLY;BYMONTH=12;BYDAY=MO,FR;WKST=SU;COUNT=10",
        "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=3",
        "FREQ=MONTHLY;BYMONTHDAY=30,31;BYMONTH=2,3,4;COUNT=4",
        "FREQ=MONTHLY;BYMONTH=3,9;COUNT=4",
        "FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=29;COUNT=2",
        "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=2;COUNT=3",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=3,-3;COUNT=4",
        "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=1,2,3,4,5;BYSETPOS=5;COUNT=3",
        "FREQ=MONTHLY;BYMONTH=6;BYDAY=-1FR;COUNT=2",
        "FREQ=YEARLY;COUNT=3",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;COUNT=3",
        "FREQ=YEARLY;BYMONTH=11;BYDAY=TH;BYSETPOS=4;COUNT=3",
        "FREQ=YEARLY;BYDAY=MO;BYSETPOS=-1,20;COUNT=3",
        "FREQ=YEARLY;BYWEEKNO=20;BYDAY=WE;COUNT=2",
        "FREQ=YEARLY;BYWEEKNO=10,30;BYDAY=MO;COUNT=3",
        "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;COUNT=2",
        "FREQ=YEARLY;INTERVAL=3;BYWEEKNO=1,-2;BYDAY=MO,SU;COUNT=3",
        "FREQ=YEARLY;BYWEEKNO=53;BYDAY=SA;COUNT=2",
    };
    return rules;
}

TEST(ICalendarRuleCost, ACountedRuleWhoseDatesLeavePeriodsEmptyEndsWithinItsLongestGaps) {
    // Starts over two years, one of them in a zone that changes its offset, and in UTC from 2096, after which
    // 2104 is the next leap year, and from 2296, after which 2303 is the next year with a 53rd week.
    struct Span {
        const char* zone;
        int firstYear;
        int years;
    };
    for (const std::string& rule : irregularRules())
        for (const Span& span : {Span{"UTC", 2023, 2}, Span{"Europe/Berlin", 2023, 1}, Span{"UTC", 2096, 2},
                                 Span{"UTC", 2296, 2}})
            for (const icaltimetype& start : startsOfMonths(span.firstYear, span.years))
                expectLastDateWithinTheBound(rule, span.zone, start);
}

TEST(ICalendarRuleCost, ACountedRuleThatLibicalReadsOtherwiseThanItsListsSayEndsNoEarlierThanItsLastDate) {
    // Libical finds no day counted from the end of the month (-2) in a daily rule, and finds one date, not
    // two, for the last two positions of a year that names August twice. The bound may be absent (the rule
    // is then walked up to the window), but not before libical's last date.
    for (const char* text :
         {"FREQ=DAILY;BYMONTHDAY=31,-2;COUNT=8", "FREQ=DAILY;BYMONTH=2,3;BYMONTHDAY=-1,-3,5;COUNT=4",
          "FREQ=YEARLY;BYMONTH=8,2,8;BYSETPOS=-1,-2;COUNT=6",
          "FREQ=YEARLY;BYMONTH=8,2,8;BYSETPOS=1,-1,-2;COUNT=6",
          "FREQ=YEARLY;BYMONTH=3,3;BYDAY=SU;BYSETPOS=-3,-5;COUNT=5"})
        for (const icaltimetype& start : startsOfMonths(2024, 1)) {
            const ParsedRule rule(text);
            const double startSeconds = static_cast<double>(icaltime_as_timet(start));
            const std::optional<double> bound = lastStartAtMost(rule.get(), start, startSeconds);
            if (!bound)
                continue;
            EXPECT_LE(lastStart(rule.get(), start, icaltimezone_get_utc_timezone()), *bound)
                << text << " from " << icaltime_as_ical_string(start);
        }
}

TEST(ICalendarRuleCost, ACountedRuleIsPricedAtLeastAtItsWalkAndBelowItsSpanToALaterWindow) {
    // The rules above from 1999, read for a window in 2026: priced up to their last start at most, which is
    // at least what the walk to their real last date takes, and less than a walk to the window.
    const double window = 1773043200; // 9 March 2026
    const icaltimetype start = icaltime_from_string("19990310T090000Z");
    const double startSeconds = static_cast<double>(icaltime_as_timet(start));
    for (const std::string& text : irregularRules()) {
        SCOPED_TRACE(text);
        const ParsedRule rule(text);
        const std::optional<double> bound = lastStartAtMost(rule.get(), start, startSeconds);
        ASSERT_TRUE(bound);
        const double walked = stepsToWalk(rule.get(), startSeconds,
                                          lastStart(rule.get(), start, icaltimezone_get_utc_timezone()));
        const double price = stepsToWalk(rule.get(), startSeconds, std::min(window, *bound));
        EXPECT_LE(walked, price);
        EXPECT_LT(price, stepsToWalk(rule.get(), startSeconds, window));
    }
}

// The year whose weeks, beginning on `weekStart` (libical's 1 Sunday to 7 Saturday), hold the day `day`
// (since 1970): week 1 of a year is the one that holds its 4 January.
int yearOfWeeksHolding(long day, int weekStart) {
    using namespace std::chrono;
    int year = static_cast<int>(year_month_day{sys_days{days{day}}}.year()) + 1;
    for (;; --year) {
        const long fourth = sys_days{std::chrono::year{year} / January / 4}.time_since_epoch().count();
        const long weekday = (fourth + 4) % 7 + 1; // 1 January 1970 was a Thursday
        if (fourth - (weekday - weekStart + 7) % 7 <= day)
            return year;
    }
}

TEST(ICalendarRuleCost, PickingThePositionsOfARuleOfWeeksIsPricedForEveryYearOfWeeksThatItsWalkReaches) {
    // Libical's walk of a rule of weeks whose positions the reader picks goes on a week past where the walk
    // ends; each year of weeks from the one that holds its beginning to the one that holds that day is
    // priced, for weeks that begin on any day: walks of a day up to eight years, from every fifth day of
    // 2019 to 2030.
    const ParsedRule rule("FREQ=YEARLY;BYWEEKNO=1,-1;BYDAY=MO,FR;BYSETPOS=1,-1");
    constexpr long kDay = 86400;
    for (int weekStart = ICAL_SUNDAY_WEEKDAY; weekStart <= ICAL_SATURDAY_WEEKDAY; ++weekStart)
        for (long from = 17897; from < 21915; from += 5) // 1 January 2019 to 2030
            for (const long span : {0, 1, 6, 7, 100, 357, 364, 365, 366, 371, 728, 2922}) {
                const double years =
                    yearOfWeeksHolding(from + span + 7, weekStart) - yearOfWeeksHolding(from, weekStart) + 1;
                EXPECT_GE(stepsToPickAmongWeeks(rule.get(), static_cast<double>(from * kDay),
                                                static_cast<double>((from + span) * kDay) + 43200),
                          years * stepsToPickAYearOfWeeks(rule.get()))
                    << "from day " << from << ", " << span << " days, weeks from " << weekStart;
            }
    EXPECT_GT(stepsToPickAYearOfWeeks(rule.get()), 0);
    EXPECT_EQ(stepsToPickAmongWeeks(ParsedRule("FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO").get(), 0, 1e9), 0);
}

TEST(ICalendarRuleCost, ARuleWhoseLongestGapIsNotKnownBeforeItIsWalkedHasNoLastStart) {
    struct Case {
        const char* rule;
        const char* start;
    };
    for (const Case& c : {
             Case{"FREQ=DAILY;UNTIL=20300101T000000Z", "20240110T090000Z"}, // no count
             Case{"FREQ=HOURLY;BYHOUR=9;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=DAILY;INTERVAL=7;BYDAY=MO;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=DAILY;INTERVAL=40;BYMONTH=6;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=DAILY;BYMONTHDAY=13;BYDAY=FR;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=WEEKLY;BYMONTHDAY=13;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=MONTHLY;INTERVAL=12;COUNT=3", "20240131T090000Z"},
             Case{"FREQ=MONTHLY;BYDAY=5MO;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=3", "20240110T090000Z"},
             // Libical counts 28 and -1 as two days of February, and finds no last one there.
             Case{"FREQ=MONTHLY;BYMONTHDAY=28,-1;BYSETPOS=-1;COUNT=3", "20240110T090000Z"},
             Case{"FREQ=YEARLY;INTERVAL=4;COUNT=3", "20240229T090000Z"},
             Case{"FREQ=YEARLY;BYYEARDAY=366;COUNT=2", "20240110T090000Z"},
             // Libical's dates are not in week 20.
             Case{"FREQ=YEARLY;BYWEEKNO=20;COUNT=2", "20240110T090000Z"},
             // Weeks from Sunday have a 53rd in 2297, then in 2337.
             Case{"FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH;WKST=SU;COUNT=2", "20240110T090000Z"},
             // Libical loses the Sunday of the last week in the years whose last week ends in the next.
             Case{"FREQ=YEARLY;BYWEEKNO=-1;BYDAY=SU;COUNT=2", "20240110T090000Z"},
             Case{"RSCALE=CHINESE;FREQ=MONTHLY;COUNT=3", "20240110T090000Z"},
         }) {
        SCOPED_TRACE(c.rule);
        const icaltimetype start = icaltime_from_string(c.start);
        EXPECT_EQ(lastStartAtMost(ParsedRule(c.rule).get(), start, 0), std::nullopt);
    }
}

} // namespace
} // namespace platform::icalendar
