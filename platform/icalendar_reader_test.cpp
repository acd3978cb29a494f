#include "platform/error.h"
#include "platform/icalendar_reader.h"
#include "platform/log_sinks.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <libical/ical.h>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace platform::icalendar {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

constexpr double kNow = 1773144000; // 2026-03-10 12:00:00 UTC, a Tuesday
const Date kWindowStart = Date::fromUnixSeconds(kNow - 7200);
const Date kWindowEnd = Date::fromUnixSeconds(kNow + 86400);

std::string calendar(const std::string& body, const std::string& head = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumaret tests//EN\r\n" + head + body +
           "END:VCALENDAR\r\n";
}

std::string event(const std::string& uid, const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260301T000000Z\r\n" + lines + "END:VEVENT\r\n";
}

// Central European time as Outlook names it, so that only the VTIMEZONE can say what it is.
const std::string kWindowsBerlin = "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
                                   "BEGIN:STANDARD\r\nDTSTART:16011028T030000\r\n"
                                   "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
                                   "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
                                   "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\n"
                                   "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
                                   "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\n"
                                   "END:VTIMEZONE\r\n";

std::vector<CalendarEvent> parsed(const std::string& text, Date start = kWindowStart, Date end = kWindowEnd,
                                  const std::string& zone = "UTC") {
    return parseEvents(text, {.start = start, .end = end}, std::string("Work"), zone);
}

// A start, in seconds since 1970, that a failure message shows as ISO text in UTC ("2026-03-10T13:00:00Z").
struct UtcTime {
    UtcTime(double since1970) : seconds(since1970) {} // the tables give seconds
    double seconds;

    friend bool operator==(const UtcTime&, const UtcTime&) = default;
    friend void PrintTo(const UtcTime& time, std::ostream* out) {
        const icaltimetype at = icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(time.seconds)),
                                                              0, icaltimezone_get_utc_timezone());
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", at.year, at.month, at.day, at.hour,
                      at.minute, at.second);
        *out << text;
        if (const double fraction = time.seconds - std::floor(time.seconds); fraction != 0)
            *out << '+' << fraction << 's';
        *out << 'Z';
    }
};

std::vector<UtcTime> starts(const std::vector<CalendarEvent>& events) {
    std::vector<UtcTime> result;
    for (const CalendarEvent& e : events)
        result.push_back(e.start.unixSeconds());
    return result;
}

TEST(ICalendarReader, ReadsTheFieldsOfAnEvent) {
    const auto events =
        parsed(calendar(event("meeting-1", "DTSTART:20260310T130000Z\r\nDTEND:20260310T133000Z\r\n"
                                           "SUMMARY:Design review\r\n"
                                           "URL:https://example.zoom.us/j/1\r\n"
                                           "LOCATION:Room 4\r\n")));
    ASSERT_EQ(events.size(), 1u);
    const CalendarEvent& e = events[0];
    EXPECT_EQ(e.details->identifier, "meeting-1");
    EXPECT_EQ(e.details->title, "Design review");
    EXPECT_EQ(e.start.unixSeconds(), kNow + 3600);
    EXPECT_EQ(e.end.unixSeconds(), kNow + 5400);
    EXPECT_FALSE(e.allDay);
    EXPECT_FALSE(e.cancelled);
    EXPECT_EQ(e.details->url, "https://example.zoom.us/j/1");
    EXPECT_EQ(e.details->location, "Room 4");
    EXPECT_EQ(e.details->calendarTitle, "Work");
}

TEST(ICalendarReader, AbsentFieldsStayAbsent) {
    const auto events = parsed(calendar(event("bare", "DTSTART:20260310T130000Z\r\n")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].details->title, std::nullopt);
    EXPECT_EQ(events[0].details->url, std::nullopt);
    EXPECT_EQ(events[0].details->location, std::nullopt);
    EXPECT_EQ(events[0].end, events[0].start) << "a start time without an end lasts no time";
}

TEST(ICalendarReader, TheCalendarNamesItselfWithXWrCalname) {
    const auto events =
        parsed(calendar(event("a", "DTSTART:20260310T130000Z\r\n"), "X-WR-CALNAME:Team calendar\r\n"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].details->calendarTitle, "Team calendar");
}

TEST(ICalendarReader, ADateStartIsAnAllDayEventFromLocalMidnight) {
    const auto events = parsed(calendar(event("holiday", "DTSTART;VALUE=DATE:20260310\r\n")), kWindowStart,
                               kWindowEnd, "Europe/Berlin");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].allDay);
    EXPECT_EQ(events[0].start.unixSeconds(), 1773100800 - 3600) << "midnight in Berlin";
    EXPECT_EQ(events[0].end.unixSeconds() - events[0].start.unixSeconds(), 86400);
}

TEST(ICalendarReader, StatusCancelledIsKept) {
    const auto events = parsed(calendar(event("gone", "DTSTART:20260310T130000Z\r\nSTATUS:CANCELLED\r\n")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].cancelled);
}

TEST(ICalendarReader, OnlyEventsOverlappingTheWindowAreListed) {
    const auto events =
        parsed(calendar(event("before", "DTSTART:20260310T080000Z\r\nDTEND:20260310T095959Z\r\n") +
                        event("running", "DTSTART:20260310T093000Z\r\nDTEND:20260310T103000Z\r\n") +
                        event("inside", "DTSTART:20260310T150000Z\r\nDURATION:PT45M\r\n") +
                        event("at-the-end", "DTSTART:20260311T120000Z\r\nDTEND:20260311T130000Z\r\n") +
                        event("instant-at-start", "DTSTART:20260310T100000Z\r\n")));
    std::vector<std::string> ids;
    for (const CalendarEvent& e : events)
        ids.push_back(e.details->identifier);
    EXPECT_EQ(ids, (std::vector<std::string>{"running", "inside", "instant-at-start"}));
    EXPECT_EQ(events[1].end.unixSeconds() - events[1].start.unixSeconds(), 45 * 60)
        << "DURATION sets the end";
}

TEST(ICalendarReader, TimesInTwoTimeZones) {
    // Berlin is one hour ahead of UTC on 10 March 2026; New York already keeps daylight time (four hours
    // behind). One zone is described in the file under a name the zone database does not know; the other is
    // only named.
    const auto events =
        parsed(calendar(event("berlin", "DTSTART;TZID=W. Europe Standard Time:20260310T140000\r\n"
                                        "DTEND;TZID=W. Europe Standard Time:20260310T150000\r\n") +
                            event("new-york", "DTSTART;TZID=America/New_York:20260310T100000\r\n"
                                              "DTEND;TZID=America/New_York:20260310T110000\r\n"),
                        kWindowsBerlin));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].start.unixSeconds(), kNow + 3600);
    EXPECT_EQ(events[0].end.unixSeconds(), kNow + 7200);
    EXPECT_EQ(events[1].start.unixSeconds(), kNow + 7200);
    EXPECT_EQ(events[1].end.unixSeconds(), kNow + 10800);
}

TEST(ICalendarReader, FloatingTimesAreLocalTimes) {
    const std::string text = calendar(event("floating", "DTSTART:20260310T140000\r\n"));
    EXPECT_EQ(starts(parsed(text, kWindowStart, kWindowEnd, "Europe/Berlin")),
              std::vector<UtcTime>{kNow + 3600});
    EXPECT_EQ(starts(parsed(text, kWindowStart, kWindowEnd, "Asia/Tokyo")), std::vector<UtcTime>{});
    EXPECT_EQ(starts(parsed(text, kWindowStart, kWindowEnd, "UTC")), std::vector<UtcTime>{kNow + 7200});
}

TEST(ICalendarReader, ARecurringEventGivesEachOccurrenceInTheWindow) {
    // Every day at 11:30 UTC for an hour, since more than a year: today's is running, tomorrow's starts
    // before the window ends.
    const auto events =
        parsed(calendar(event("standup", "DTSTART:20250101T113000Z\r\nDTEND:20250101T123000Z\r\n"
                                         "RRULE:FREQ=DAILY\r\nSUMMARY:Standup\r\n")));
    EXPECT_EQ(starts(events), (std::vector<UtcTime>{kNow - 1800, kNow + 86400 - 1800}));
    for (const CalendarEvent& e : events) {
        EXPECT_EQ(e.details->identifier, "standup");
        EXPECT_EQ(e.details->title, "Standup");
        EXPECT_EQ(e.end.unixSeconds() - e.start.unixSeconds(), 3600);
    }
}

TEST(ICalendarReader, RecurrenceRulesWithCountsExceptionsExtraDatesAndChangedOccurrences) {
    struct Case {
        const char* name;
        std::string lines;
        std::string more; // further events of the file
        std::vector<UtcTime> expected;
    };
    const std::vector<Case> cases = {
        {"count ends the series before the window", "RRULE:FREQ=DAILY;COUNT=3\r\n", "", {}},
        {"count reaches into the window", "RRULE:FREQ=DAILY;COUNT=10\r\n", "", {kNow + 3600}},
        {"until ends before tomorrow", "RRULE:FREQ=DAILY;UNTIL=20260310T235959Z\r\n", "", {kNow + 3600}},
        {"an excluded date", "RRULE:FREQ=DAILY\r\nEXDATE:20260310T130000Z\r\n", "", {}},
        {"an extra date", "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nRDATE:20260310T170000Z\r\n", "", {kNow + 5 * 3600}},
        {"a changed occurrence replaces the rule's",
         "RRULE:FREQ=DAILY\r\n",
         event("series", "RECURRENCE-ID:20260310T130000Z\r\nDTSTART:20260310T160000Z\r\n"
                         "DTEND:20260310T163000Z\r\n"),
         {kNow + 4 * 3600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Daily at 13:00 UTC for half an hour from 1 March (a Sunday).
        const auto events = parsed(calendar(
            event("series", "DTSTART:20260301T130000Z\r\nDTEND:20260301T133000Z\r\n" + c.lines) + c.more));
        EXPECT_EQ(starts(events), c.expected);
    }
}

TEST(ICalendarReader, AWeeklyMeetingKeepsItsLocalTimeAcrossDaylightSaving) {
    // Mondays at 10:00 in Berlin, from before the change to summer time (29 March 2026).
    const std::string text =
        calendar(event("weekly", "DTSTART;TZID=Europe/Berlin:20260302T100000\r\n"
                                 "DTEND;TZID=Europe/Berlin:20260302T110000\r\nRRULE:FREQ=WEEKLY\r\n"));
    const Date monday = Date::fromUnixSeconds(1775433600); // 6 April 2026, 00:00 UTC
    EXPECT_EQ(starts(parsed(text, monday, monday.adding(86400))), std::vector<UtcTime>{1775462400})
        << "10:00 summer time is 08:00 UTC";
}

TEST(ICalendarReader, ARuleThatRepeatsEverySecondSinceLongAgoEndsBounded) {
    const std::string text =
        calendar(event("busy", "DTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=2000000000\r\n") +
                 event("busy-forever",
                       "DTSTART:19700101T000000Z\r\nDTEND:19700101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n"));
    ReadLimits limits;
    limits.maximumOccurrencesPerEvent = 1000;
    const auto events = parseEvents(text, {.start = kWindowStart, .end = kWindowStart.adding(3)},
                                    std::nullopt, "UTC", limits);
    // The counted rule would have to be walked from 1970 and is skipped; the endless one skips to the window.
    for (const CalendarEvent& e : events)
        EXPECT_EQ(e.details->identifier, "busy-forever");
    EXPECT_FALSE(events.empty());
}

ReadLimits fewTimesPerEvent() {
    ReadLimits limits;
    limits.maximumStepsPerEvent = 5000;
    return limits;
}

// Reads `text` for `query` (by default with a small bound on the steps a rule may take), and keeps what was
// logged.
struct BoundedRead {
    BoundedRead(const std::string& text, Date start, Date end)
        : BoundedRead(text, {.start = start, .end = end}, fewTimesPerEvent()) {}
    BoundedRead(const std::string& text, const EventQuery& query, const ReadLimits& limits) {
        const log_sinks::ScopedSystemLogSink sink(
            [this](const log_sinks::SystemLogEntry& entry) { logged.push_back(entry.message); });
        events = parseEvents(text, query, std::nullopt, "UTC", limits);
    }
    std::vector<std::string> identifiers() const {
        std::vector<std::string> result;
        for (const CalendarEvent& e : events)
            result.push_back(e.details->identifier);
        return result;
    }
    std::vector<CalendarEvent> events;
    std::vector<std::string> logged;
};

// Seconds of a UTC time written as iCalendar writes it ("20250602T110000Z").
double utc(const char* time) {
    return static_cast<double>(icaltime_as_timet(icaltime_from_string(time)));
}

TEST(ICalendarReader, AnAllDayEventEndsAtTheMidnightAfterItsLastDayWhateverTheClockDoes) {
    // Berlin's clock skips from 02:00 to 03:00 on Sunday 28 March 2027 and goes back from 03:00 to 02:00 on
    // Sunday 31 October 2027; Havana's skips midnight to 01:00 on 14 March 2027. Each occurrence (start, end)
    // in UTC as iCalendar writes it.
    struct Case {
        const char* name;
        const char* lines;
        const char* zone;
        const char* windowStart;
        const char* windowEnd;
        std::vector<std::pair<const char*, const char*>> expected;
    };
    const std::vector<Case> cases = {
        {"the Sunday that summer time begins lasts 23 hours",
         "DTSTART;VALUE=DATE:20270328\r\n",
         "Europe/Berlin",
         "20270327T000000Z",
         "20270330T000000Z",
         {{"20270327T230000Z", "20270328T220000Z"}}},
        {"nor does it reach into Monday",
         "DTSTART;VALUE=DATE:20270328\r\n",
         "Europe/Berlin",
         "20270328T220000Z",
         "20270328T223000Z",
         {}},
        {"the Sunday that summer time ends lasts 25 hours",
         "DTSTART;VALUE=DATE:20271031\r\n",
         "Europe/Berlin",
         "20271030T000000Z",
         "20271102T000000Z",
         {{"20271030T220000Z", "20271031T230000Z"}}},
        {"and is there in its last hour",
         "DTSTART;VALUE=DATE:20271031\r\n",
         "Europe/Berlin",
         "20271031T223000Z",
         "20271031T230000Z",
         {{"20271030T220000Z", "20271031T230000Z"}}},
        {"a weekly all-day event on the day summer time begins, and the days either side",
         "DTSTART;VALUE=DATE:20270321\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
         "Europe/Berlin",
         "20270320T000000Z",
         "20270405T000000Z",
         {{"20270320T230000Z", "20270321T230000Z"},
          {"20270327T230000Z", "20270328T220000Z"},
          {"20270403T220000Z", "20270404T220000Z"}}},
        {"two days each week that end on a date, the second time across the night summer time ends",
         "DTSTART;VALUE=DATE:20271023\r\nDTEND;VALUE=DATE:20271025\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n",
         "Europe/Berlin",
         "20271022T000000Z",
         "20271102T000000Z",
         {{"20271022T220000Z", "20271024T220000Z"}, {"20271029T220000Z", "20271031T230000Z"}}},
        {"a day that a DURATION gives",
         "DTSTART;VALUE=DATE:20270328\r\nDURATION:P1D\r\n",
         "Europe/Berlin",
         "20270327T000000Z",
         "20270330T000000Z",
         {{"20270327T230000Z", "20270328T220000Z"}}},
        {"a day whose midnight the clock skips, from 01:00 to the next midnight",
         "DTSTART;VALUE=DATE:20270314\r\n",
         "America/Havana",
         "20270313T000000Z",
         "20270316T000000Z",
         {{"20270314T050000Z", "20270315T040000Z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<UtcTime, UtcTime>> expected;
        for (const auto& [start, end] : c.expected)
            expected.emplace_back(utc(start), utc(end));
        std::vector<std::pair<UtcTime, UtcTime>> found;
        for (const CalendarEvent& e :
             parsed(calendar(event("e", c.lines)), Date::fromUnixSeconds(utc(c.windowStart)),
                    Date::fromUnixSeconds(utc(c.windowEnd)), c.zone)) {
            EXPECT_TRUE(e.allDay);
            found.emplace_back(e.start.unixSeconds(), e.end.unixSeconds());
        }
        EXPECT_EQ(found, expected);
    }
}

// Reads each rule with an extra date in a week's window, beside an ordinary event: the rule is logged with
// `why` and gives nothing, the extra date and the other event are listed.
void expectRulesLeftOutWithTheirExtraDates(const std::vector<const char*>& rules, const std::string& why) {
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        const BoundedRead read(
            calendar(event("never", "DTSTART:20260301T000000Z\r\nRRULE:" + std::string(rule) +
                                        "\r\nRDATE:20260312T090000Z\r\n") +
                     event("ordinary", "DTSTART:20260311T090000Z\r\n")),
            kWindowStart, kWindowStart.adding(7 * 86400));
        EXPECT_EQ(read.identifiers(), (std::vector<std::string>{"never", "ordinary"}));
        EXPECT_EQ(starts(read.events), (std::vector<UtcTime>{1773306000, 1773219600}));
        EXPECT_EQ(read.logged, std::vector<std::string>{"The rule of the repeating calendar event never " +
                                                        why + "; it gives no occurrences."});
    }
}

TEST(ICalendarReader, ARuleThatNamesNoExistingDateGivesNoOccurrences) {
    // Libical would look for a date of the Chinese rules for minutes, for the Chinese calendar's twelfth
    // leap month (which it never finds) for hours, and for the 30th of the Hebrew and Islamic months of 29
    // days for a tenth of a second each; it gives dates of another month for a leap month that the scale
    // does not have. The Coptic calendar's thirteenth month has five or six days.
    expectRulesLeftOutWithTheirExtraDates({"FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30",
                                           "FREQ=DAILY;BYMONTH=4,6;BYMONTHDAY=31",
                                           "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-30",
                                           "FREQ=MONTHLY;BYDAY=6MO",
                                           "FREQ=MONTHLY;BYMONTHDAY=31;BYSETPOS=40",
                                           "FREQ=YEARLY;BYWEEKNO=1;BYMONTH=6",
                                           "FREQ=YEARLY;BYWEEKNO=53;BYMONTH=1;BYDAY=MO",
                                           "FREQ=YEARLY;BYWEEKNO=20;BYMONTHDAY=1;BYYEARDAY=1",
                                           "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;BYHOUR=9,17;BYSETPOS=3",
                                           "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;WKST=WE;BYSETPOS=2",
                                           "FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO,FR;BYSETPOS=3,-3",
                                           "RSCALE=CHINESE;FREQ=MONTHLY;BYDAY=6MO",
                                           "RSCALE=CHINESE;FREQ=MONTHLY;BYDAY=1FR;BYMONTHDAY=13",
                                           "RSCALE=CHINESE;FREQ=MONTHLY;BYMONTHDAY=30;BYSETPOS=2",
                                           "RSCALE=CHINESE;FREQ=YEARLY;BYMONTH=1;BYDAY=-6MO",
                                           "RSCALE=COPTIC;FREQ=DAILY;BYMONTH=13;BYMONTHDAY=7",
                                           "RSCALE=COPTIC;FREQ=YEARLY;BYMONTH=13;BYMONTHDAY=7",
                                           "RSCALE=CHINESE;FREQ=YEARLY;BYMONTH=12L;BYMONTHDAY=1",
                                           "RSCALE=DANGI;FREQ=MONTHLY;BYMONTH=12L",
                                           "FREQ=YEARLY;BYMONTH=2L",
                                           "RSCALE=GREGORIAN;FREQ=DAILY;BYMONTH=3L",
                                           "RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=3L",
                                           "RSCALE=ISLAMIC-CIVIL;FREQ=MONTHLY;BYMONTH=3L",
                                           "RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=30",
                                           "RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=30",
                                           "RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=8;BYMONTHDAY=30",
                                           "RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=30",
                                           "RSCALE=ISLAMIC-CIVIL;FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30"},
                                          "names no date that exists");
}

TEST(ICalendarReader, ARuleThatLibicalCannotReadGivesNoOccurrencesAndIsLogged) {
    // Libical reads the first two as rules without a frequency (a Chinese year has at most 385 days, the
    // Hebrew calendar twelve months and a leap month), and refuses a calendar scale that it does not know.
    expectRulesLeftOutWithTheirExtraDates(
        {"RSCALE=CHINESE;FREQ=YEARLY;BYYEARDAY=390", "RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=14;BYMONTHDAY=1"},
        "cannot be read");
    expectRulesLeftOutWithTheirExtraDates({"RSCALE=KLINGON;FREQ=YEARLY"},
                                          "counts in the calendar scale KLINGON, which is not known");
}

TEST(ICalendarReader, TheLeapMonthsAndLongMonthsOfOtherScalesStillGiveTheirDates) {
    // The first Adar of 5787, a sixth and an eleventh leap month of the Chinese calendar (2025, 2033), the
    // 30th of Kislev (5786) and of the first month of the Islamic civil calendar (1448).
    struct Case {
        const char* rule;
        const char* day;
    };
    for (const Case& c :
         {Case{"RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=5L;BYMONTHDAY=1", "20270208T090000Z"},
          Case{"RSCALE=CHINESE;FREQ=YEARLY;BYMONTH=6L;BYMONTHDAY=1", "20250725T090000Z"},
          Case{"RSCALE=CHINESE;FREQ=YEARLY;BYMONTH=11L;BYMONTHDAY=1", "20331222T090000Z"},
          Case{"RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=30", "20251220T090000Z"},
          Case{"RSCALE=ISLAMIC-CIVIL;FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=30", "20260716T090000Z"}}) {
        SCOPED_TRACE(c.rule);
        const double day = utc(c.day);
        const BoundedRead read(
            calendar(event("rare", "DTSTART:20250101T090000Z\r\nRRULE:" + std::string(c.rule) + "\r\n")),
            Date::fromUnixSeconds(day - 3600), Date::fromUnixSeconds(day + 3600));
        EXPECT_EQ(starts(read.events), std::vector<UtcTime>{day});
        EXPECT_EQ(read.logged, std::vector<std::string>{});
    }
}

TEST(ICalendarReader, RulesThatFitFewDatesAreStillReadInTheirWindow) {
    struct Case {
        const char* rule;
        double windowStart;
        std::vector<UtcTime> expected;
    };
    const std::vector<Case> cases = {
        // The next 29 February after the window is two years away; the walk ends at the window's end.
        {"FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29", kNow, {}},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", 1835395200, {1835395200}},    // 29 February 2028
        {"FREQ=MONTHLY;BYDAY=5MO", 1774828800, {1774828800}},                 // Monday 30 March 2026
        {"FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=2,3", 1774915200, {1774915200}}, // 31 March 2026
        // The last day of a month is its first Monday only in the Coptic calendar's short thirteenth month.
        {"RSCALE=COPTIC;FREQ=MONTHLY;BYMONTHDAY=-1;BYDAY=1MO", 1883692800, {1883692800}}, // 10 September 2029
        {"RSCALE=CHINESE;FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=29", 1783900800, {1783900800}}, // 13 July 2026
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const Date start = Date::fromUnixSeconds(c.windowStart);
        const BoundedRead read(
            calendar(event("rare", "DTSTART:20200101T000000Z\r\nRRULE:" + std::string(c.rule) + "\r\n")),
            start, start.adding(3600));
        EXPECT_EQ(starts(read.events), c.expected);
        EXPECT_EQ(read.logged, std::vector<std::string>{});
    }
}

TEST(ICalendarReader, AYearlyRuleOfWeeksWithoutWeekdaysOccursOnTheStartsWeekdayOfThoseWeeks) {
    struct Case {
        const char* name;
        const char* lines;
        double windowStart;
        std::vector<UtcTime> expected;
    };
    const std::vector<Case> cases = {
        // Libical read past the days it keeps for a year and crashed.
        {"a Saturday of the 53rd week, which 2026 has (2 January 2027)",
         "DTSTART:20230218T090000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=53;COUNT=3\r\n",
         1798761600,
         {1798880400}},
        // Libical found no first date, or dates outside the week (10 January).
        {"a Wednesday of week 20 (13 May 2026)",
         "DTSTART:20231115T090000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=20\r\n",
         1777593600,
         {1778662800}},
        {"a Monday of week 20 (11 May 2026)",
         "DTSTART:20230501T090000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=20;COUNT=5\r\n",
         1777593600,
         {1778490000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Date start = Date::fromUnixSeconds(c.windowStart);
        const BoundedRead read(calendar(event("weeks", c.lines)), start, start.adding(31 * 86400));
        EXPECT_EQ(starts(read.events), c.expected);
        EXPECT_EQ(read.logged, std::vector<std::string>{});
    }
}

// One event's lines, read in a window given in UTC as iCalendar writes it, and the starts expected there.
struct WindowCase {
    const char* name;
    const char* lines;
    const char* windowStart;
    const char* windowEnd;
    std::vector<const char*> expected;
};

void expectStartsInWindows(const std::vector<WindowCase>& cases, const std::string& zone) {
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UtcTime> expected;
        for (const char* time : c.expected)
            expected.push_back(utc(time));
        EXPECT_EQ(starts(parsed(calendar(event("e", c.lines)), Date::fromUnixSeconds(utc(c.windowStart)),
                                Date::fromUnixSeconds(utc(c.windowEnd)), zone)),
                  expected);
    }
}

TEST(ICalendarReader, AWindowLongAfterTheStartHoldsTheOccurrencesOfAWalkFromTheStart) {
    // The reader skips the occurrences long before the window; what it finds must be what libical finds
    // walking the rule from its start.
    const std::vector<WindowCase> cases = {
        {"every seven hours, counted from the start and not from the window",
         "DTSTART:20250601T000000Z\r\nRRULE:FREQ=HOURLY;INTERVAL=7\r\n",
         "20250602T060000Z",
         "20250603T060000Z",
         {"20250602T110000Z", "20250602T180000Z", "20250603T010000Z"}},
        {"every 25 minutes, counted from the start",
         "DTSTART:20250601T000500Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=25\r\n",
         "20250602T060000Z",
         "20250602T070000Z",
         {"20250602T060500Z", "20250602T063000Z", "20250602T065500Z"}},
        {"the Wednesdays of weeks 53 and 1, and not the Thursday between them",
         "DTSTART:20190102T000000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=WE;WKST=MO\r\n",
         "20261229T000000Z",
         "20270107T000000Z",
         {"20261230T000000Z", "20270106T000000Z"}},
        {"the Sunday of the 53rd week of 2020, which is in 2021",
         "DTSTART:20160103T131500Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=53;BYDAY=SU;WKST=MO\r\n",
         "20210102T120000Z",
         "20210103T140000Z",
         {"20210103T131500Z"}},
        {"02:00 in Berlin on the 16th, from the day summer time begins, when the clock skips 02:00",
         "DTSTART;TZID=Europe/Berlin:20170416T020000\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=16\r\n",
         "20260329T003000Z",
         "20260517T000000Z",
         {"20260416T000000Z", "20260516T000000Z"}},
    };
    expectStartsInWindows(cases, "UTC");
}

TEST(ICalendarReader, ALocalTimeShownTwiceIsTheFirstAndOneSkippedIsReadWithTheOffsetBefore) {
    // Berlin puts its clock back from 03:00 to 02:00 on 30 October 2016 and forward from 02:00 to 03:00 on
    // 29 March 2026.
    const std::vector<WindowCase> cases = {
        {"an extra date at 02:30, which the clock shows twice: the first, in summer time",
         "DTSTART;TZID=Europe/Berlin:20161001T023000\r\nRDATE;TZID=Europe/Berlin:20161030T023000\r\n",
         "20161029T120000Z",
         "20161030T120000Z",
         {"20161030T003000Z"}},
        {"a daily rule's date at 02:30 that day",
         "DTSTART;TZID=Europe/Berlin:20161025T023000\r\nRRULE:FREQ=DAILY\r\n",
         "20161029T120000Z",
         "20161030T120000Z",
         {"20161030T003000Z"}},
        {"a floating time at 02:30 that day, read in Berlin",
         "DTSTART:20161030T023000\r\n",
         "20161029T120000Z",
         "20161030T120000Z",
         {"20161030T003000Z"}},
        {"a start at 02:30 on the day summer time begins: 03:30 summer time",
         "DTSTART;TZID=Europe/Berlin:20260329T023000\r\n",
         "20260328T120000Z",
         "20260329T120000Z",
         {"20260329T013000Z"}},
        {"a daily rule at 02:30 through that day keeps 02:30 the day after",
         "DTSTART;TZID=Europe/Berlin:20260325T023000\r\nRRULE:FREQ=DAILY\r\n",
         "20260328T120000Z",
         "20260330T120000Z",
         {"20260329T013000Z", "20260330T003000Z"}},
        // Havana's clock goes from 00:00 to 01:00 on 8 March 2026; libical's walk from the start moves it to
        // 01:45 and keeps that hour for every later date.
        {"a daily rule of a listed minute keeps the hour of a start that the clock skips",
         "DTSTART;TZID=America/Havana:20260308T004500\r\nRRULE:FREQ=DAILY;BYMINUTE=2;COUNT=5\r\n",
         "20260310T000000Z",
         "20260311T000000Z",
         {"20260310T040200Z"}},
        // Sydney's clock goes from 02:00 to 03:00 on 6 October 2019: 02:33 of that day is before 02:41.
        {"nothing before a start that the clock skips",
         "DTSTART;TZID=Australia/Sydney:20191006T024100\r\nRRULE:FREQ=DAILY;BYMINUTE=33\r\n",
         "20191005T120000Z",
         "20191006T160000Z",
         {"20191006T153300Z"}},
        // St John's clock goes back from 02:00 to 01:00 on 1 November 2026: 01:15 is first 03:45Z, then
        // 04:45Z.
        {"a start shown twice is the first, before an UNTIL between the two",
         "DTSTART;TZID=America/St_Johns:20261101T011500\r\nRRULE:FREQ=WEEKLY;UNTIL=20261101T042040Z\r\n",
         "20261031T000000Z",
         "20261102T000000Z",
         {"20261101T034500Z"}},
        // Its clock goes from 02:00 to 03:00 on 8 March 2020: libical gives 03:15 on the Monday after, past
        // the window's end on the clock.
        {"the weekdays after a start that the clock skips keep its time to the window's end",
         "DTSTART;TZID=America/St_Johns:20200308T021500\r\nRRULE:FREQ=WEEKLY;BYDAY=FR,SU,MO\r\n",
         "20200308T000000Z",
         "20200309T050000Z",
         {"20200308T054500Z", "20200309T044500Z"}},
        // Lord Howe Island's clock goes from 02:00 to 02:30 at 15:30Z on 3 October 2026: libical moves 02:10
        // to 02:40 and keeps its minute.
        {"a daily rule keeps the minute of a start that the clock skips by half an hour",
         "DTSTART;TZID=Australia/Lord_Howe:20261004T021000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n",
         "20261003T000000Z",
         "20261006T000000Z",
         {"20261003T154000Z", "20261004T151000Z", "20261005T151000Z"}},
    };
    expectStartsInWindows(cases, "Europe/Berlin");
}

// A change of a zone's clock: the instant it happens and the offsets (seconds) before and after.
struct ClockChange {
    double at;
    double before;
    double after;
};

// The changes of `zone`'s clock in `year`, as libical's zone of the system's data has them, to the second.
std::vector<ClockChange> clockChanges(const char* zone, int year) {
    icaltimezone* known = icaltimezone_get_builtin_timezone(zone);
    const auto offset = [known](double instant) {
        icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(instant), 0, nullptr);
        int daylight = 0;
        return static_cast<double>(icaltimezone_get_utc_offset_of_utc_time(known, &time, &daylight));
    };
    std::vector<ClockChange> changes;
    const double end = utc((std::to_string(year + 1) + "0101T000000Z").c_str());
    for (double at = utc((std::to_string(year) + "0101T000000Z").c_str()); at < end; at += 3600) {
        if (offset(at) == offset(at + 3600))
            continue;
        double low = at;
        double high = at + 3600;
        while (high - low > 1) {
            const double middle = std::floor((low + high) / 2);
            (offset(middle) == offset(low) ? low : high) = middle;
        }
        changes.push_back({high, offset(low), offset(high)});
    }
    return changes;
}

// A time of a zone's clock written as iCalendar writes it, from its seconds as if they were UTC.
std::string clockText(double clock) {
    const icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(clock), 0, nullptr);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return text;
}

// The zones whose clocks go back and forward by an hour, at different hours of the night, east and west of
// UTC, from a half-hour offset too.
const char* const kZonesThatChangeByAnHour[] = {"Europe/Berlin",    "America/New_York", "Australia/Sydney",
                                                "America/St_Johns", "America/Havana",   "America/Santiago",
                                                "Pacific/Auckland", "America/Sao_Paulo"};

TEST(ICalendarReader, ARuleOfTimesBeginsAtTheFirstOfAStartShownTwiceAndStepsInElapsedTimeAcrossEveryChange) {
    // Berlin puts its clock back from 03:00 to 02:00 at 01:00Z on 25 October 2026; New York from 02:00 to
    // 01:00 at 06:00Z on 1 November.
    const std::vector<WindowCase> cases = {
        // The walk reaches 01:30 of New York's summer time, 05:30Z, before the window's end at 01:15 of its
        // winter time, and before an UNTIL at 06:00Z.
        {"every hour from 23:30 in New York, read to 06:15Z",
         "DTSTART;TZID=America/New_York:20261031T233000\r\nRRULE:FREQ=HOURLY\r\n",
         "20261101T000000Z",
         "20261101T061500Z",
         {"20261101T033000Z", "20261101T043000Z", "20261101T053000Z"}},
        {"every hour from 23:30 in New York until 06:00Z",
         "DTSTART;TZID=America/New_York:20261031T233000\r\nRRULE:FREQ=HOURLY;UNTIL=20261101T060000Z\r\n",
         "20261101T000000Z",
         "20261102T000000Z",
         {"20261101T033000Z", "20261101T043000Z", "20261101T053000Z"}},
        {"every hour from 02:30 in Berlin",
         "DTSTART;TZID=Europe/Berlin:20261025T023000\r\nRRULE:FREQ=HOURLY;COUNT=4\r\n",
         "20261024T000000Z",
         "20261027T000000Z",
         {"20261025T003000Z", "20261025T013000Z", "20261025T023000Z", "20261025T033000Z"}},
        {"every half hour from 01:30 in New York",
         "DTSTART;TZID=America/New_York:20261101T013000\r\nRRULE:FREQ=MINUTELY;INTERVAL=30\r\n",
         "20261101T000000Z",
         "20261101T074500Z",
         {"20261101T053000Z", "20261101T060000Z", "20261101T063000Z", "20261101T070000Z",
          "20261101T073000Z"}},
        {"the hours and half hours of a list, from 02:30 in Berlin",
         "DTSTART;TZID=Europe/Berlin:20261025T023000\r\nRRULE:FREQ=HOURLY;BYMINUTE=0,30;COUNT=4\r\n",
         "20261024T000000Z",
         "20261027T000000Z",
         {"20261025T003000Z", "20261025T010000Z", "20261025T013000Z", "20261025T020000Z"}},
        {"every five hours from 02:30 in Berlin, read two days on",
         "DTSTART;TZID=Europe/Berlin:20261025T023000\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n",
         "20261027T000000Z",
         "20261027T120000Z",
         {"20261027T023000Z", "20261027T073000Z"}},
        // 01:15 of St John's is first 03:45Z, then 04:45Z; its weekday list is checked on each time.
        {"every 20 minutes of Sundays from 01:15 in St John's",
         "DTSTART;TZID=America/"
         "St_Johns:20261101T011500\r\nRRULE:FREQ=MINUTELY;INTERVAL=20;BYDAY=SU;COUNT=4\r\n",
         "20261101T000000Z",
         "20261102T000000Z",
         {"20261101T034500Z", "20261101T040500Z", "20261101T042500Z", "20261101T044500Z"}},
    };
    expectStartsInWindows(cases, "Europe/Berlin");

    // In every zone that changes its clock by an hour, from the middle of the hour it shows twice (the start
    // is the first of the two) and from five hours before each change, back or forward: each later date is so
    // many elapsed intervals on, through both passes of the hour shown twice, whether the rule is walked from
    // its start (COUNT) or from just before the window.
    struct Rule {
        const char* rule;
        double step; // seconds
    };
    const Rule rules[] = {{"FREQ=HOURLY", 3600},
                          {"FREQ=HOURLY;INTERVAL=5", 5 * 3600},
                          {"FREQ=HOURLY;INTERVAL=2", 7200},
                          {"FREQ=MINUTELY;INTERVAL=30", 1800},
                          {"FREQ=MINUTELY;INTERVAL=15", 900},
                          {"FREQ=MINUTELY;INTERVAL=45", 2700},
                          {"FREQ=HOURLY;BYMINUTE=0,30", 1800},
                          {"FREQ=SECONDLY;INTERVAL=600", 600}};
    for (const char* zone : kZonesThatChangeByAnHour)
        for (const ClockChange& change : clockChanges(zone, 2026))
            for (const bool shownTwice : {true, false}) {
                if (shownTwice && change.after >= change.before)
                    continue;
                const double first =
                    shownTwice ? change.at - (change.before - change.after) / 2 : change.at - 5 * 3600;
                const double clock = first + change.before;
                for (const Rule& rule : rules)
                    for (const bool counted : {true, false}) {
                        const std::string lines = "DTSTART;TZID=" + std::string(zone) + ":" +
                                                  clockText(clock) + "\r\nRRULE:" + rule.rule +
                                                  (counted ? ";COUNT=40" : "") + "\r\n";
                        SCOPED_TRACE(lines);
                        // Read from the start's day, or from a day later, which the walk is skipped to.
                        const double windowStart = counted ? first - 86400 : first + 86400;
                        const double windowEnd = windowStart + 2 * 86400;
                        std::vector<UtcTime> expected;
                        for (int k = 0; k < 1000 && (!counted || k < 40); ++k) {
                            const double at = first + k * rule.step;
                            if (at >= windowStart && at < windowEnd)
                                expected.push_back(at);
                        }
                        const BoundedRead read(calendar(event("e", lines)),
                                               {.start = Date::fromUnixSeconds(windowStart),
                                                .end = Date::fromUnixSeconds(windowEnd)},
                                               ReadLimits{});
                        EXPECT_EQ(starts(read.events), expected);
                        EXPECT_EQ(read.logged, std::vector<std::string>{});
                    }
            }
}

TEST(ICalendarReader, AStartThatTheClockSkipsIsTheFirstDateAlsoWhereTheWalkMovesOnByItsInterval) {
    // Havana's clock goes from 00:00 to 01:00 at 05:00Z on 8 March 2026; New York's from 02:00 to 03:00 at
    // 07:00Z on 9 March 2025. Libical moves such a start on by its interval from the hour as written (00:30
    // to 05:30 on the clock) and walks on from there.
    const std::vector<WindowCase> cases = {
        {"every five hours from 00:30 in Havana",
         "DTSTART;TZID=America/Havana:20260308T003000\r\nRRULE:FREQ=HOURLY;INTERVAL=5;COUNT=3\r\n",
         "20260307T000000Z",
         "20260310T000000Z",
         {"20260308T053000Z", "20260308T093000Z", "20260308T143000Z"}},
        {"every other hour from 02:59 in New York",
         "DTSTART;TZID=America/New_York:20250309T025900\r\nRRULE:FREQ=HOURLY;INTERVAL=2;COUNT=3\r\n",
         "20250308T000000Z",
         "20250311T000000Z",
         {"20250309T075900Z", "20250309T085900Z", "20250309T105900Z"}},
        // Its minute is not the rule's: the first date is where the walk moves on to, 05:15 on the clock.
        {"every five hours at a quarter past from 00:30 in Havana",
         "DTSTART;TZID=America/"
         "Havana:20260308T003000\r\nRRULE:FREQ=HOURLY;INTERVAL=5;BYMINUTE=15;COUNT=2\r\n",
         "20260307T000000Z",
         "20260310T000000Z",
         {"20260308T091500Z", "20260308T141500Z"}},
        {"the same until 08:00Z: the start alone",
         "DTSTART;TZID=America/"
         "New_York:20250309T025900\r\nRRULE:FREQ=HOURLY;INTERVAL=2;UNTIL=20250309T080000Z\r\n",
         "20250308T000000Z",
         "20250311T000000Z",
         {"20250309T075900Z"}},
    };
    expectStartsInWindows(cases, "Europe/Berlin");

    // In every zone that puts its clock forward by an hour, from the middle of the hour it skips, for every
    // interval that moves the walk on: the start, read with the offset before the change, is the first date,
    // and as many dates as the COUNT says follow it.
    for (const char* zone : kZonesThatChangeByAnHour)
        for (const ClockChange& change : clockChanges(zone, 2026)) {
            if (change.after <= change.before)
                continue;
            const double clock = change.at + change.before + (change.after - change.before) / 2;
            const double start = clock - change.before;
            for (const int interval : {2, 3, 5, 7})
                for (const char* rule : {"FREQ=HOURLY;INTERVAL=", "FREQ=HOURLY;BYMINUTE=30;INTERVAL="}) {
                    const std::string lines = "DTSTART;TZID=" + std::string(zone) + ":" + clockText(clock) +
                                              "\r\nRRULE:" + rule + std::to_string(interval) + ";COUNT=5\r\n";
                    SCOPED_TRACE(lines);
                    const BoundedRead read(calendar(event("e", lines)),
                                           {.start = Date::fromUnixSeconds(start - 86400),
                                            .end = Date::fromUnixSeconds(start + 2 * 86400)},
                                           ReadLimits{});
                    const std::vector<UtcTime> found = starts(read.events);
                    ASSERT_EQ(found.size(), 5U);
                    EXPECT_EQ(found.front(), UtcTime(start));
                    for (std::size_t i = 1; i < found.size(); ++i)
                        EXPECT_GT(found[i].seconds, found[i - 1].seconds);
                    EXPECT_EQ(read.logged, std::vector<std::string>{});
                }
        }
}

// The starts of the occurrences of one event's `lines` in the window (seconds since 1970), floating times
// read in `localZone`; what was logged goes to `logged`.
std::vector<double> startsOf(const std::string& lines, double windowStart, double windowEnd,
                             const std::string& localZone, std::vector<std::string>& logged) {
    const log_sinks::ScopedSystemLogSink sink(
        [&logged](const log_sinks::SystemLogEntry& entry) { logged.push_back(entry.message); });
    std::vector<double> found;
    for (const CalendarEvent& e :
         parseEvents(calendar(event("e", lines)),
                     {.start = Date::fromUnixSeconds(windowStart), .end = Date::fromUnixSeconds(windowEnd)},
                     std::nullopt, localZone))
        found.push_back(e.start.unixSeconds());
    return found;
}

// The instant at which `zone`'s clock shows `clock` (its seconds as if it were UTC), as RFC 5545 reads a
// time: the first of two where the clock shows it twice, one that it skips with the offset before the change.
double rfcInstant(icaltimezone* zone, double clock) {
    const auto offset = [zone](double instant) {
        icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(instant), 0, nullptr);
        int daylight = 0;
        return static_cast<double>(icaltimezone_get_utc_offset_of_utc_time(zone, &time, &daylight));
    };
    const double before = offset(clock - 86400);
    const double after = offset(clock + 86400);
    const bool shownBefore = offset(clock - before) == before;
    const bool shownAfter = offset(clock - after) == after;
    if (shownBefore && shownAfter)
        return std::min(clock - before, clock - after);
    return shownAfter ? clock - after : clock - before;
}

TEST(ICalendarReader, ARuleOfTimesGivesTheDateThatFallsOnItsUntil) {
    // RFC 5545: an UNTIL that falls on a date of the rule is its last.
    const std::vector<WindowCase> cases = {
        {"every hour from 10:00 in Berlin until 12:00Z",
         "DTSTART;TZID=Europe/Berlin:20260610T100000\r\nRRULE:FREQ=HOURLY;UNTIL=20260610T120000Z\r\n",
         "20260610T000000Z",
         "20260611T000000Z",
         {"20260610T080000Z", "20260610T090000Z", "20260610T100000Z", "20260610T110000Z",
          "20260610T120000Z"}},
        {"its listed hours",
         "DTSTART;TZID=Europe/"
         "Berlin:20260610T100000\r\nRRULE:FREQ=HOURLY;BYHOUR=10,12,14;UNTIL=20260610T120000Z\r\n",
         "20260610T000000Z",
         "20260611T000000Z",
         {"20260610T080000Z", "20260610T100000Z", "20260610T120000Z"}},
        {"every half hour",
         "DTSTART;TZID=Europe/"
         "Berlin:20260610T100000\r\nRRULE:FREQ=MINUTELY;INTERVAL=30;UNTIL=20260610T090000Z\r\n",
         "20260610T000000Z",
         "20260611T000000Z",
         {"20260610T080000Z", "20260610T083000Z", "20260610T090000Z"}},
        {"every ten minutes counted in seconds",
         "DTSTART;TZID=Europe/"
         "Berlin:20260610T100000\r\nRRULE:FREQ=SECONDLY;INTERVAL=600;UNTIL=20260610T083000Z\r\n",
         "20260610T000000Z",
         "20260611T000000Z",
         {"20260610T080000Z", "20260610T081000Z", "20260610T082000Z", "20260610T083000Z"}},
        {"every hour from 10:00 in New York until 16:00Z",
         "DTSTART;TZID=America/New_York:20260610T100000\r\nRRULE:FREQ=HOURLY;UNTIL=20260610T160000Z\r\n",
         "20260610T000000Z",
         "20260611T000000Z",
         {"20260610T140000Z", "20260610T150000Z", "20260610T160000Z"}},
        // Berlin's clock shows 02:30 twice on 25 October 2026, at 00:30Z and 01:30Z; the walk reaches the
        // first.
        {"until the first of two instants of a time",
         "DTSTART;TZID=Europe/Berlin:20261025T003000\r\nRRULE:FREQ=HOURLY;UNTIL=20261025T003000Z\r\n",
         "20261024T000000Z",
         "20261026T000000Z",
         {"20261024T223000Z", "20261024T233000Z", "20261025T003000Z"}},
        // It skips from 02:00 to 03:00 on 29 March 2026, at 01:00Z.
        {"until the time after the hour that the clock skips",
         "DTSTART;TZID=Europe/Berlin:20260329T003000\r\nRRULE:FREQ=HOURLY;UNTIL=20260329T013000Z\r\n",
         "20260328T000000Z",
         "20260330T000000Z",
         {"20260328T233000Z", "20260329T003000Z", "20260329T013000Z"}},
    };
    expectStartsInWindows(cases, "UTC");

    // Every rule of times, in zones whose clocks change by an hour (and from a half-hour offset), in UTC and
    // floating, read around each change of 2026 and in June: each date the rule gives within an hour of
    // them (and its first of the window), as an UNTIL, is its last date, and a second before it, the one
    // before. A floating time is
    // compared with an UNTIL by the clocks, in UTC as exporters write it or without a zone: its dates are its
    // clock times read in the local zone, and their clocks are those of a read in UTC.
    const char* const rules[] = {"FREQ=HOURLY",
                                 "FREQ=HOURLY;INTERVAL=2",
                                 "FREQ=HOURLY;BYHOUR=0,1,2,3,9,17",
                                 "FREQ=HOURLY;BYMINUTE=0,30",
                                 "FREQ=MINUTELY;INTERVAL=20",
                                 "FREQ=MINUTELY;BYHOUR=1,2,3,12,13;BYMINUTE=0,15,45",
                                 "FREQ=SECONDLY;INTERVAL=900",
                                 "FREQ=SECONDLY;INTERVAL=30;BYMINUTE=15,45"};
    struct Written {
        const char* zone; // of the start; none: floating, or UTC where `utc`
        bool utc;
        const char* local; // the zone of the read, whose changes the windows are around
    };
    const Written writtenAs[] = {{"Europe/Berlin", false, "UTC"},    {"America/New_York", false, "UTC"},
                                 {"America/St_Johns", false, "UTC"}, {"Australia/Sydney", false, "UTC"},
                                 {nullptr, true, "Europe/Berlin"},   {nullptr, false, "Europe/Berlin"}};
    for (const Written& written : writtenAs) {
        const char* changing = written.zone != nullptr ? written.zone : written.local;
        icaltimezone* local = icaltimezone_get_builtin_timezone(written.local);
        const bool floating = written.zone == nullptr && !written.utc;
        std::vector<double> around = {utc("20260610T120000Z")};
        for (const ClockChange& change : clockChanges(changing, 2026))
            around.push_back(change.at);
        const std::string start = written.zone != nullptr ? std::string("DTSTART;TZID=") + written.zone + ":"
                                                          : std::string("DTSTART:");
        for (const char* rule : rules)
            for (const double at : around) {
                const std::string lines =
                    start + "20260105T091500" + (written.utc ? "Z" : "") + "\r\nRRULE:" + rule;
                SCOPED_TRACE(lines);
                const double windowStart = at - 6 * 3600;
                const double windowEnd = at + 6 * 3600;
                std::vector<std::string> logged;
                // The dates as the UNTIL names them: instants, or the clock times of floating ones (a day
                // more on either side, which the window's clock may show).
                const std::vector<double> dates =
                    floating ? startsOf(lines + "\r\n", windowStart - 86400, windowEnd + 86400, "UTC", logged)
                             : startsOf(lines + "\r\n", windowStart, windowEnd, written.local, logged);
                const auto instantOf = [&](double date) { return floating ? rfcInstant(local, date) : date; };
                const auto inTheWindow = [&](double date) {
                    return instantOf(date) >= windowStart && instantOf(date) < windowEnd;
                };
                std::vector<double> untils;
                for (const double date : dates)
                    if (inTheWindow(date) && std::abs(instantOf(date) - at) <= 3600)
                        untils.push_back(date);
                const auto first = std::find_if(dates.begin(), dates.end(), inTheWindow);
                ASSERT_NE(first, dates.end());
                untils.push_back(*first);
                for (const double until : untils)
                    for (const bool inUtc :
                         floating ? std::vector<bool>{true, false} : std::vector<bool>{true})
                        for (const double before : {0.0, 1.0}) {
                            const std::string text = clockText(until - before) + (inUtc ? "Z" : "");
                            SCOPED_TRACE("UNTIL=" + text);
                            std::vector<double> expected;
                            for (const double date : dates)
                                if (date <= until - before && inTheWindow(date))
                                    expected.push_back(instantOf(date));
                            std::sort(expected.begin(), expected.end());
                            expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
                            EXPECT_EQ(startsOf(lines + ";UNTIL=" + text + "\r\n", windowStart, windowEnd,
                                               written.local, logged),
                                      expected);
                        }
                EXPECT_EQ(logged, std::vector<std::string>{});
            }
    }
}

TEST(ICalendarReader, TheDatesOfARuleOfWeeksAreInItsWeeks) {
    // 28 December 2015 is the Monday of the 53rd week of 2015; libical gave an invented Tuesday before it,
    // out of order, and counted that among the COUNT. 2025 has no 53rd week: its last Monday is in week 1 of
    // 2026. 28 December 2020 is the Monday of the 53rd week of 2020.
    const char* mondays = "DTSTART:20151228T070000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO;WKST=MO\r\n";
    const char* fiveMondays =
        "DTSTART:20151228T070000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO;WKST=MO;COUNT=5\r\n";
    const char* weekdays =
        "DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO,TU,WE,TH,FR\r\n";
    const std::vector<WindowCase> cases = {
        {"the start, in a day's window",
         mondays,
         "20151228T070000Z",
         "20151229T070000Z",
         {"20151228T070000Z"}},
        {"the start, counted", fiveMondays, "20151228T070000Z", "20151229T070000Z", {"20151228T070000Z"}},
        {"no Tuesday in the week after",
         mondays,
         "20151228T070000Z",
         "20160104T090000Z",
         {"20151228T070000Z", "20160104T070000Z"}},
        {"the fifth date of five", fiveMondays, "20181230T000000Z", "20190106T000000Z", {"20181231T070000Z"}},
        {"no 53rd week in 2025",
         "DTSTART:20151228T070000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO;WKST=MO\r\n",
         "20251222T000000Z",
         "20260105T000000Z",
         {}},
        // Libical gives 30 December 2020, a Wednesday of week 53 too, before the 28th, and stops at an UNTIL
        // before it.
        {"the weekdays of week 53 from Monday 28 December 2020, read to the 30th",
         weekdays,
         "20201228T000000Z",
         "20201230T000000Z",
         {"20201228T120000Z", "20201229T120000Z"}},
        {"the same until the 29th, in a month's window",
         "DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO,TU,WE,TH,FR;UNTIL="
         "20201229T235959Z\r\n",
         "20201201T000000Z",
         "20210101T000000Z",
         {"20201228T120000Z", "20201229T120000Z"}},
        {"the same until the 29th, in the window of the 29th",
         "DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO,TU,WE,TH,FR;UNTIL="
         "20201229T235959Z\r\n",
         "20201229T000000Z",
         "20201230T000000Z",
         {"20201229T120000Z"}},
        {"the same, two counted",
         "DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO,TU,WE,TH,FR;COUNT=2\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201228T120000Z", "20201229T120000Z"}},
        {"the same, four counted",
         "DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO,TU,WE,TH,FR;COUNT=4\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201228T120000Z", "20201229T120000Z", "20201230T120000Z", "20201231T120000Z"}},
        // A weekday with a position is left to libical's own weeks, which give the 30th twice, once out of
        // order: a COUNT counts it once.
        {"the same with a weekday of a position, four counted",
         "DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO,TU,WE,TH,FR,1MO;COUNT=4\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201228T120000Z", "20201229T120000Z", "20201230T120000Z", "20201231T120000Z"}},
        // Weeks that begin on Friday: the last of 2020 is 25 to 31 December (libical gives January's days).
        {"the weekdays of the last week of 2020 where weeks begin on Friday",
         "DTSTART:20201225T090000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO,TU,WE,TH,FR;WKST=FR\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201225T090000Z", "20201228T090000Z", "20201229T090000Z", "20201230T090000Z",
          "20201231T090000Z"}},
        {"the same in 2021, its Thursday too (libical loses it)",
         "DTSTART:20201225T090000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO,TU,WE,TH,FR;WKST=FR\r\n",
         "20211201T000000Z",
         "20220201T000000Z",
         {"20211224T090000Z", "20211227T090000Z", "20211228T090000Z", "20211229T090000Z",
          "20211230T090000Z"}},
        // BYSETPOS picks among the weekdays of the last week of 2020 as weeks from that day count it (libical
        // gave none): from Wednesday 23 to Tuesday 29 December, from Tuesday the 22nd (before the start) to
        // Monday the 28th, from Thursday the 24th to Wednesday the 30th, from Monday the 28th to Friday 1
        // January.
        {"the first and last weekday of the last week of 2020 where weeks begin on Wednesday",
         "DTSTART:20201223T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;WKST=WE;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,-"
         "1\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201223T120000Z", "20201229T120000Z"}},
        {"the same where weeks begin on Tuesday",
         "DTSTART:20201223T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;WKST=TU;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,-"
         "1\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201228T120000Z"}},
        {"the same where weeks begin on Thursday",
         "DTSTART:20201223T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;WKST=TH;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,-"
         "1\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201224T120000Z", "20201230T120000Z"}},
        {"the same where weeks begin on Monday, in the next year too",
         "DTSTART:20201223T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;WKST=MO;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,-"
         "1\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201228T120000Z", "20210101T120000Z"}},
        // Beside the weeks: months, days of the month and of the year (libical gave none, or refused them),
        // and times of day, among which BYSETPOS counts too.
        {"the weekdays of the last week of 2020 in December where weeks begin on Wednesday",
         "DTSTART:20201223T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;WKST=WE;BYDAY=MO,TU,WE,TH,FR;BYMONTH="
         "12\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201223T120000Z", "20201224T120000Z", "20201225T120000Z", "20201228T120000Z",
          "20201229T120000Z"}},
        {"the 28th to the 30th of the 53rd week of 2020, whatever their weekday",
         "DTSTART:20201201T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=53;BYMONTHDAY=28,29,30\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201228T120000Z", "20201229T120000Z", "20201230T120000Z"}},
        {"the last and first day of a year in the 53rd week of 2020",
         "DTSTART:20201201T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=53;BYYEARDAY=1,-1\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201231T120000Z", "20210101T120000Z"}},
        {"the second time of the Monday of the 53rd week of 2020",
         "DTSTART:20201201T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO;BYHOUR=17,9;BYSETPOS=2\r\n",
         "20201201T000000Z",
         "20210201T000000Z",
         {"20201228T170000Z"}},
        // 02:30 in Berlin on Sunday 29 March 2026 is skipped by the clock, and read with the offset before
        // (libical gives 03:30 for it).
        {"the first two of three times of the Sunday of week 13 of 2026 in Berlin",
         "DTSTART;TZID=Europe/Berlin:20260101T013000\r\nRRULE:FREQ=YEARLY;BYWEEKNO=13;BYDAY=SU;BYHOUR=3,2,1;"
         "BYSETPOS=1,2\r\n",
         "20260320T000000Z",
         "20260410T000000Z",
         {"20260329T003000Z", "20260329T013000Z"}},
        {"the same from the middle of that week, four counted",
         "DTSTART:20201229T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=-1;WKST=MO;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,-"
         "1;"
         "COUNT=4\r\n",
         "20201201T000000Z",
         "20230201T000000Z",
         {"20210101T120000Z", "20211227T120000Z", "20211231T120000Z", "20221226T120000Z"}},
    };
    expectStartsInWindows(cases, "UTC");
}

// The day (days since 1970) on which week 1 of `year` begins for weeks that begin on `weekStart` (0 Sunday to
// 6 Saturday), as RFC 5545 counts them: the week that holds 4 January.
long firstDayOfWeekOne(int year, int weekStart) {
    icaltimetype fourth = icaltime_null_time();
    fourth.year = year;
    fourth.month = 1;
    fourth.day = 4;
    fourth.is_date = 1;
    const long day = static_cast<long>(icaltime_as_timet(fourth) / 86400);
    const int weekday = static_cast<int>((day + 4) % 7); // 1 January 1970 was a Thursday
    return day - (weekday - weekStart + 7) % 7;
}

// A yearly rule of weeks from 09:00 UTC on Tuesday 1 January 2019, by its parts; weekdays from 0 Sunday to 6
// Saturday.
struct WeeksRule {
    int weekStart = 1;
    std::vector<int> weeks;
    std::vector<int> weekdays;
    std::vector<int> months;
    std::vector<int> monthDays;
    std::vector<int> yearDays;
    std::vector<int> hours;
    std::vector<int> minutes;
    std::vector<int> seconds;
    std::vector<int> positions;
    int interval = 1;

    std::string text() const {
        const char* const names[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
        const auto list = [](const char* part, const std::vector<int>& values) {
            std::string written;
            for (int value : values)
                written += (written.empty() ? std::string(";") + part + "=" : ",") + std::to_string(value);
            return written;
        };
        std::string days;
        for (int weekday : weekdays)
            days += (days.empty() ? ";BYDAY=" : ",") + std::string(names[weekday]);
        return "FREQ=YEARLY" + list("BYWEEKNO", weeks) + days + list("BYMONTH", months) +
               list("BYMONTHDAY", monthDays) + list("BYYEARDAY", yearDays) + ";WKST=" + names[weekStart] +
               (interval != 1 ? ";INTERVAL=" + std::to_string(interval) : "") + list("BYHOUR", hours) +
               list("BYMINUTE", minutes) + list("BYSECOND", seconds) + list("BYSETPOS", positions);
    }
};

constexpr double kWeeksRuleStart = 1546333200; // 2019-01-01T09:00:00Z

// The year whose weeks (from `weekStart`) hold the day `day` (since 1970).
int yearOfWeeksOf(long day, int weekStart) {
    const icaltimetype date = icaltime_from_timet_with_zone(static_cast<time_t>(day) * 86400, 1, nullptr);
    int year = date.year + 1;
    while (firstDayOfWeekOne(year, weekStart) > day)
        --year;
    return year;
}

// The starts of the rule's dates in the years of weeks `years`, as RFC 5545 defines them: every day of its
// weeks (counted from either end of the year whose weeks hold it) on its weekdays (on the start's where it
// names no day), in its months, on its days of the month and of the year (counted from either end of the
// month or year that holds the day), at each of the times of day its lists give (else the start's 09:00:00),
// and where it lists BYSETPOS, those its positions pick among all of them of each year of weeks, in order.
std::vector<double> datesOfItsDefinition(const WeeksRule& rule, const std::vector<int>& years) {
    const auto holds = [](const std::vector<int>& values, int value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    const auto orTheStarts = [](std::vector<int> values, int start) {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        return values.empty() ? std::vector<int>{start} : values;
    };
    const bool namesADay = !rule.weekdays.empty() || !rule.monthDays.empty() || !rule.yearDays.empty();
    std::vector<double> dates;
    for (int year : years) {
        const long first = firstDayOfWeekOne(year, rule.weekStart);
        const long weeks = (firstDayOfWeekOne(year + 1, rule.weekStart) - first) / 7;
        std::vector<double> ofTheYear;
        for (long week = 1; week <= weeks; ++week) {
            if (!holds(rule.weeks, static_cast<int>(week)) &&
                !holds(rule.weeks, static_cast<int>(week - weeks - 1)))
                continue;
            for (long day = first + (week - 1) * 7; day < first + week * 7; ++day) {
                const icaltimetype date =
                    icaltime_from_timet_with_zone(static_cast<time_t>(day) * 86400, 1, nullptr);
                const int weekday = static_cast<int>((day + 4) % 7);
                const int monthLength = icaltime_days_in_month(date.month, date.year);
                const int yearLength = icaltime_days_in_year(date.year);
                const int yearDay = icaltime_day_of_year(date);
                if ((namesADay ? !rule.weekdays.empty() && !holds(rule.weekdays, weekday) : weekday != 2) ||
                    (!rule.months.empty() && !holds(rule.months, date.month)) ||
                    (!rule.monthDays.empty() && !holds(rule.monthDays, date.day) &&
                     !holds(rule.monthDays, date.day - monthLength - 1)) ||
                    (!rule.yearDays.empty() && !holds(rule.yearDays, yearDay) &&
                     !holds(rule.yearDays, yearDay - yearLength - 1)))
                    continue;
                for (int hour : orTheStarts(rule.hours, 9))
                    for (int minute : orTheStarts(rule.minutes, 0))
                        for (int second : orTheStarts(rule.seconds, 0))
                            ofTheYear.push_back(static_cast<double>(day) * 86400 + hour * 3600 + minute * 60 +
                                                second);
            }
        }
        if (rule.positions.empty()) {
            dates.insert(dates.end(), ofTheYear.begin(), ofTheYear.end());
            continue;
        }
        const auto size = static_cast<int>(ofTheYear.size());
        for (int position : rule.positions)
            if (const int index = position > 0 ? position - 1 : size + position; index >= 0 && index < size)
                dates.push_back(ofTheYear[static_cast<std::size_t>(index)]);
    }
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    return dates;
}

// Reads the rule from 2019 to 2027 and expects the dates of its definition there, and "names no date that
// exists" logged where no year of weeks from 1990 to 2040 holds one.
void expectTheDatesOfItsDefinition(const WeeksRule& rule) {
    const std::string text = rule.text();
    SCOPED_TRACE(text);
    const double to = utc("20280101T000000Z");
    // The year whose weeks hold the start, and every INTERVALth one from there.
    std::vector<int> reached;
    for (int year = yearOfWeeksOf(static_cast<long>(kWeeksRuleStart / 86400), rule.weekStart); year <= 2028;
         year += rule.interval)
        reached.push_back(year);
    std::vector<UtcTime> expected;
    for (double start : datesOfItsDefinition(rule, reached))
        if (start >= kWeeksRuleStart && start < to)
            expected.push_back(start);
    std::vector<int> anyYear;
    for (int year = 1990; year <= 2040; ++year)
        anyYear.push_back(year);
    const std::vector<std::string> logged =
        datesOfItsDefinition(rule, anyYear).empty()
            ? std::vector<std::string>{"The rule of the repeating calendar event weeks names no date that "
                                       "exists; it gives no occurrences."}
            : std::vector<std::string>{};
    const BoundedRead read(
        calendar(event("weeks", "DTSTART:20190101T090000Z\r\nRRULE:" + text + "\r\n")),
        {.start = Date::fromUnixSeconds(kWeeksRuleStart), .end = Date::fromUnixSeconds(to)}, ReadLimits{});
    const std::vector<UtcTime> found = starts(read.events);
    const auto earlier = [](const UtcTime& a, const UtcTime& b) { return a.seconds < b.seconds; };
    std::vector<UtcTime> onlyFound;
    std::vector<UtcTime> onlyExpected;
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                        std::back_inserter(onlyFound), earlier);
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                        std::back_inserter(onlyExpected), earlier);
    EXPECT_EQ(onlyFound, std::vector<UtcTime>{});
    EXPECT_EQ(onlyExpected, std::vector<UtcTime>{});
    EXPECT_EQ(found, expected);
    EXPECT_EQ(read.logged, logged);
}

// Week lists that name the first week, the last two, the 53rd (which some years have) and both ends.
const std::vector<std::vector<int>> kWeekLists = {{-1}, {1}, {53}, {-2, 52}, {1, -1}};

TEST(ICalendarReader, EveryWeekOfARuleOfWeeksIsGivenWhateverDayItsWeeksBeginOn) {
    // Every weekday of the rule's weeks from 2019 to 2027, weeks counted from either end of the year whose
    // weeks hold them (every other such year from the start's for INTERVAL=2), for weeks that begin on each
    // day of the week; and those that BYSETPOS picks among the weekdays of each such year's weeks, the first
    // and the last too, also where they are in another year than the one whose weeks hold them.
    for (int weekStart = 0; weekStart < 7; ++weekStart)
        for (const std::vector<int>& weeks : kWeekLists)
            for (const int interval : {1, 2})
                for (const std::vector<int>& positions :
                     std::vector<std::vector<int>>{{}, {1, -1}, {-3, 2}}) {
                    WeeksRule rule;
                    rule.weekStart = weekStart;
                    rule.weeks = weeks;
                    rule.weekdays = {1, 2, 3, 4, 5};
                    rule.interval = interval;
                    rule.positions = positions;
                    expectTheDatesOfItsDefinition(rule);
                }
}

TEST(ICalendarReader, EveryPartThatARuleOfWeeksListsPicksAmongTheDaysOfItsWeeksWhateverDayTheyBeginOn) {
    // Beside its weeks a yearly rule may list months, days of the month and of the year (from either end),
    // weekdays or none (the start's), times of day and positions: each part with a few values, for weeks from
    // each day of the week, alone and with BYSETPOS, which counts each time of each day. Libical refuses
    // weeks with days of the month or of the year, and loses days of weeks in a month; where no year of weeks
    // holds a date, the rule says so.
    const auto part = [](auto set) {
        WeeksRule rule;
        set(rule);
        return rule;
    };
    const std::vector<WeeksRule> parts = {
        part([](WeeksRule& r) {
            r.months = {12}, r.weekdays = {1, 2, 3, 4, 5};
        }),
        part([](WeeksRule& r) {
            r.months = {1, 12}, r.weekdays = {6, 0, 1};
        }),
        part([](WeeksRule& r) {
            r.monthDays = {28, 29, 30};
        }),
        part([](WeeksRule& r) {
            r.monthDays = {1, 2, 3, -1, -2}, r.weekdays = {2, 3, 4, 5};
        }),
        part([](WeeksRule& r) {
            r.months = {12}, r.monthDays = {29, 30, 31, -5};
        }),
        part([](WeeksRule& r) {
            r.yearDays = {1, 2, -1, -3};
        }),
        part([](WeeksRule& r) {
            r.yearDays = {1, 5, -2, -5, 366, -366}, r.weekdays = {1, 4, 0};
        }),
        part([](WeeksRule& r) {
            r.yearDays = {3, -4}, r.months = {1};
        }),
        part([](WeeksRule& r) {
            r.weekdays = {1, 5}, r.hours = {17, 9};
        }),
        part([](WeeksRule& r) {
            r.weekdays = {3}, r.hours = {8}, r.minutes = {30, 0}, r.seconds = {15};
        }),
        part([](WeeksRule&) {}),
        part([](WeeksRule& r) { r.months = {1}; }),
        part([](WeeksRule& r) { r.monthDays = {28, 29, 30, 31, 1, 2, 3}, r.interval = 2; }),
    };
    for (int weekStart = 0; weekStart < 7; ++weekStart)
        for (const std::vector<int>& weeks : kWeekLists)
            for (const WeeksRule& listed : parts)
                for (const std::vector<int>& positions :
                     std::vector<std::vector<int>>{{}, {1, -1}, {-3, 2}}) {
                    WeeksRule rule = listed;
                    rule.weekStart = weekStart;
                    rule.weeks = weeks;
                    rule.positions = positions;
                    expectTheDatesOfItsDefinition(rule);
                }
}

// Reads `lines` in windows of `days` days from each of `windowStarts` (UTC as iCalendar writes it), once as
// they are and once with a COUNT that libical's walk from the start does not reach: the skip to the window
// must find what the walk finds.
void expectTheSkipToFindWhatTheWalkFinds(const std::string& lines,
                                         const std::vector<const char*>& windowStarts, double days,
                                         const std::string& zone = "Europe/Berlin") {
    ReadLimits walked;
    walked.maximumStepsPerEvent = 10000000;
    walked.maximumStepsPerRead = 100000000;
    for (const char* windowStart : windowStarts) {
        SCOPED_TRACE(windowStart);
        const EventQuery query{.start = Date::fromUnixSeconds(utc(windowStart)),
                               .end = Date::fromUnixSeconds(utc(windowStart) + days * 86400)};
        const std::vector<UtcTime> skipped =
            starts(parseEvents(calendar(event("e", lines + "\r\n")), query, std::nullopt, zone, walked));
        const std::vector<UtcTime> fromTheStart = starts(parseEvents(
            calendar(event("e", lines + ";COUNT=1000000\r\n")), query, std::nullopt, zone, walked));
        EXPECT_FALSE(fromTheStart.empty());
        EXPECT_EQ(skipped, fromTheStart);
    }
}

TEST(ICalendarReader, ARuleOfHoursOrMinutesSkippedToTheWindowStepsAsItsWalkFromItsStart) {
    // Such a rule steps in elapsed time on the clock of its start's zone (a floating one on the clock alone),
    // through both passes of the times that the clock shows twice; the skip to the window counted hours of
    // UTC, or from midnight where a list of hours limits the rule. Windows around the
    // changes of the clock in Berlin and New York, and the summer between them.
    for (const char* lines :
         {"DTSTART:20250901T090000\r\nRRULE:FREQ=HOURLY;INTERVAL=5",
          "DTSTART;TZID=America/New_York:20250826T123000\r\nRRULE:FREQ=HOURLY;INTERVAL=5",
          "DTSTART;TZID=America/New_York:20250101T000000\r\nRRULE:FREQ=HOURLY;INTERVAL=2",
          "DTSTART;TZID=Europe/Berlin:20250903T090000\r\nRRULE:FREQ=MINUTELY;INTERVAL=45",
          "DTSTART;TZID=Europe/Berlin:20250903T090000\r\nRRULE:FREQ=MINUTELY;INTERVAL=25",
          "DTSTART;TZID=Europe/Berlin:20250903T090000\r\nRRULE:FREQ=HOURLY;BYHOUR=9,13,17",
          "DTSTART;TZID=Europe/Berlin:20250903T090000\r\nRRULE:FREQ=MINUTELY;INTERVAL=15;BYHOUR=9,10",
          "DTSTART;TZID=America/New_York:20250903T093000\r\nRRULE:FREQ=HOURLY;INTERVAL=5;BYMINUTE=0,30"}) {
        SCOPED_TRACE(lines);
        expectTheSkipToFindWhatTheWalkFinds(lines,
                                            {"20251025T120000Z", "20251101T120000Z", "20260307T120000Z",
                                             "20260328T120000Z", "20260601T060000Z"},
                                            2);
    }
}

TEST(ICalendarReader, ARuleOfHoursInAZoneGivesTheTimesOfItsWalkInElapsedTime) {
    const std::vector<WindowCase> cases = {
        {"every five hours from 09:00 on 1 December, floating in Berlin",
         "DTSTART:20251201T090000\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n",
         "20260601T060000Z",
         "20260602T060000Z",
         {"20260601T090000Z", "20260601T140000Z", "20260601T190000Z", "20260602T000000Z",
          "20260602T050000Z"}},
        // A floating time steps a clock without offset, as libical's walk does, and each of its times is then
        // read on Berlin's clock (5 hours after 22:00 is 03:00 the night it is put back), 02:00 of the night
        // it skips with the offset before.
        {"every five hours floating in Berlin across the night its clock is put back",
         "DTSTART:20251025T120000\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n",
         "20251025T090000Z",
         "20251026T090000Z",
         {"20251025T100000Z", "20251025T150000Z", "20251025T200000Z", "20251026T020000Z",
          "20251026T070000Z"}},
        {"every hour floating in Berlin across the night its clock skips an hour",
         "DTSTART:20260329T000000\r\nRRULE:FREQ=HOURLY;COUNT=5\r\n",
         "20260328T210000Z",
         "20260329T060000Z",
         {"20260328T230000Z", "20260329T000000Z", "20260329T010000Z", "20260329T020000Z"}},
        // Every fifth hour since 17:30Z, across the nights its clock was put back too.
        {"every five hours of New York since 2023",
         "DTSTART;TZID=America/New_York:20231126T123000\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n",
         "20260601T060000Z",
         "20260601T180000Z",
         {"20260601T103000Z", "20260601T153000Z"}},
        {"every other hour of New York since January 2024: the even hours of its winter time on 10 November",
         "DTSTART;TZID=America/New_York:20240101T000000\r\nRRULE:FREQ=HOURLY;INTERVAL=2\r\n",
         "20241110T050000Z",
         "20241110T120000Z",
         {"20241110T050000Z", "20241110T070000Z", "20241110T090000Z", "20241110T110000Z"}},
        // Six hours after 20:30 summer time is 01:30 standard time, which the clock shows twice: the second.
        {"every six hours across the night New York's clock is put back",
         "DTSTART;TZID=America/New_York:20251101T203000\r\nRRULE:FREQ=HOURLY;INTERVAL=6;COUNT=10\r\n",
         "20251102T000000Z",
         "20251102T180000Z",
         {"20251102T003000Z", "20251102T063000Z", "20251102T123000Z"}},
    };
    expectStartsInWindows(cases, "Europe/Berlin");
}

TEST(ICalendarReader, EveryOccurrenceOfARuleIsGivenWhateverOrderItListsItsTimesInAndWhateverTheClockDoes) {
    // One event each, read in a window (UTC as iCalendar writes it): every start of libical's walk from the
    // event's start, as the window holds them, and nothing logged.
    struct Case {
        const char* name;
        const char* lines;
        const char* windowStart;
        const char* windowEnd;
        std::vector<const char*> expected;
    };
    const std::vector<Case> cases = {
        // Lord Howe Island puts its clock back half an hour at 02:00 on 6 April 2025: libical's walk of these
        // comes back to 01:30 for ever, inside one call.
        {"twice an hour of 09:00 on Lord Howe Island, across its change of half an hour",
         "DTSTART;TZID=Australia/Lord_Howe:20250401T090000\r\n"
         "RRULE:FREQ=MINUTELY;INTERVAL=15;BYHOUR=9;BYMINUTE=0,30\r\n",
         "20250405T120000Z",
         "20250407T000000Z",
         {"20250405T223000Z", "20250405T230000Z", "20250406T223000Z", "20250406T230000Z"}},
        {"every hour on the hour of Lord Howe's clock as it is put back",
         "DTSTART;TZID=Australia/Lord_Howe:20250401T090000\r\nRRULE:FREQ=HOURLY\r\n",
         "20250405T120000Z",
         "20250405T170000Z",
         {"20250405T120000Z", "20250405T130000Z", "20250405T140000Z", "20250405T153000Z",
          "20250405T163000Z"}},
        {"every hour on the hour of Lord Howe's clock in June",
         "DTSTART;TZID=Australia/Lord_Howe:20250401T090000\r\nRRULE:FREQ=HOURLY\r\n",
         "20250602T120000Z",
         "20250602T150000Z",
         {"20250602T123000Z", "20250602T133000Z", "20250602T143000Z"}},
        // The clock skips from 02:00 to 03:00 that day: libical walks on from 03:59 by an hour to 04:59.
        {"every other hour from a start in the hour New York skips",
         "DTSTART;TZID=America/New_York:20250309T025900\r\nRRULE:FREQ=HOURLY;INTERVAL=2\r\n",
         "20250405T070000Z",
         "20250405T120000Z",
         {"20250405T085900Z", "20250405T105900Z"}},
        // Berlin's clock shows 02:30 twice on 26 October 2025; the rule reaches both, and the EXDATE names
        // the
        // first, as RFC 5545 reads it.
        {"an hourly rule's first 02:30 that an EXDATE in the hour shown twice removes",
         "DTSTART;TZID=Europe/Berlin:20251025T233000\r\nRRULE:FREQ=HOURLY\r\n"
         "EXDATE;TZID=Europe/Berlin:20251026T023000\r\n",
         "20251025T230000Z",
         "20251026T030000Z",
         {"20251025T233000Z", "20251026T013000Z", "20251026T023000Z"}},
        // Libical gives a period's times in the order that the rule lists them.
        {"the 09:00 of the window's last day after the 17:00 of its first",
         "DTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY;BYHOUR=17,9\r\n",
         "20250602T120000Z",
         "20250603T120000Z",
         {"20250602T170000Z", "20250603T090000Z"}},
        {"a Monday's 09:00 listed after its 15:00",
         "DTSTART:20251006T090000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO;BYHOUR=15,9\r\n",
         "20251102T120000Z",
         "20251103T120000Z",
         {"20251103T090000Z"}},
        {"midnight listed after the evening's hours",
         "DTSTART:20250101T220000Z\r\nRRULE:FREQ=HOURLY;BYHOUR=22,23,0\r\n",
         "20250602T120000Z",
         "20250603T120000Z",
         {"20250602T220000Z", "20250602T230000Z", "20250603T000000Z"}},
        // Every hour and one of them again fill libical's list of hours, which then has no end marker.
        {"every hour of a Monday, one of them listed twice",
         "DTSTART:20251006T090000Z\r\n"
         "RRULE:FREQ=DAILY;BYHOUR=9,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23;"
         "BYDAY=MO\r\n",
         "20251102T000000Z",
         "20251103T030000Z",
         {"20251103T000000Z", "20251103T010000Z", "20251103T020000Z"}},
        // Twice an hour, stepped a minute at a time: its hundred dates end after 50 hours, some 3,000 steps,
        // though the month to the window's end would take more than an event may.
        {"the last two of a hundred dates of a rule of seconds",
         "DTSTART:20250601T000000Z\r\nRRULE:FREQ=SECONDLY;INTERVAL=60;BYSECOND=0;BYMINUTE=0,30;COUNT=100\r\n",
         "20250603T010000Z",
         "20250701T000000Z",
         {"20250603T010000Z", "20250603T013000Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UtcTime> expected;
        for (const char* time : c.expected)
            expected.push_back(utc(time));
        const BoundedRead read(calendar(event("e", c.lines)),
                               {.start = Date::fromUnixSeconds(utc(c.windowStart)),
                                .end = Date::fromUnixSeconds(utc(c.windowEnd))},
                               ReadLimits{});
        EXPECT_EQ(starts(read.events), expected);
        EXPECT_EQ(read.logged, std::vector<std::string>{});
    }
}

TEST(ICalendarReader, RulesOfHoursWithinListsOfHoursAreSkippedToTheWindow) {
    // Walked from 2022 they would take more steps than an event may (libical's walk finds 21 and 56).
    struct Case {
        const char* rule;
        std::size_t occurrences;
    };
    for (const Case& c :
         {Case{"FREQ=HOURLY;BYHOUR=9,13,17", 21}, Case{"FREQ=MINUTELY;INTERVAL=15;BYHOUR=9,10", 56}}) {
        SCOPED_TRACE(c.rule);
        const BoundedRead read(
            calendar(event("listed", "DTSTART;TZID=Europe/Berlin:20220103T090000\r\nRRULE:" +
                                         std::string(c.rule) + "\r\n")),
            {.start = Date::fromUnixSeconds(utc("20251103T000000Z")),
             .end = Date::fromUnixSeconds(utc("20251110T000000Z"))},
            ReadLimits{});
        EXPECT_EQ(read.events.size(), c.occurrences);
        EXPECT_EQ(read.logged, std::vector<std::string>{});
    }
}

// Every other day since the year 1000, each occurrence lasting until 2026.
const std::string kLastingCenturies =
    "DTSTART:10000114T090000Z\r\nDTEND:20260302T133000Z\r\nRRULE:FREQ=DAILY;INTERVAL=2\r\n";

TEST(ICalendarReader, ARuleThatWouldTakeTooManyStepsIsLeftOutAndItsEventKeepsItsExtraDates) {
    // Each occurs in the window, but only after many more steps were taken than the bound allows: every
    // second of the day for one, every minute since 2020 for the counted one, every other day since the year
    // 1000 for the one whose occurrences all reach into the window.
    const BoundedRead read(
        calendar(event("each-second", "DTSTART:20260301T000000Z\r\n"
                                      "RRULE:FREQ=SECONDLY;BYHOUR=13;BYMINUTE=0\r\n"
                                      "RDATE:20260310T150000Z\r\n") +
                 event("counted", "DTSTART:20200101T000000Z\r\nRRULE:FREQ=MINUTELY;COUNT=10000000\r\n") +
                 event("daily", "DTSTART:20260301T130000Z\r\nRRULE:FREQ=DAILY\r\n") +
                 event("lasting-centuries", kLastingCenturies)),
        kWindowStart, kWindowEnd);
    EXPECT_EQ(read.identifiers(), (std::vector<std::string>{"each-second", "daily"}));
    EXPECT_EQ(starts(read.events), (std::vector<UtcTime>{kNow + 3 * 3600, kNow + 3600}));
    EXPECT_EQ(
        read.logged,
        (std::vector<std::string>{
            "The rule of the repeating calendar event each-second would take more than 5000 steps; it was "
            "left out.",
            "The rule of the repeating calendar event counted would take more than 5000 steps; it was left "
            "out.",
            "The rule of the repeating calendar event lasting-centuries would take more than 5000 steps; it "
            "was left out."}));
    // Within the usual bounds too: each of its hundreds of thousands of occurrences overlaps the window.
    EXPECT_TRUE(parsed(calendar(event("lasting-centuries", kLastingCenturies))).empty());
}

TEST(ICalendarReader, ARuleOfTimesThatItsCountEndsWithinTheStepsAnEventMayTakeIsGiven) {
    // Read from their start over a day (seconds), three weeks (minutes) or three years (hours), longer than
    // the steps an event may take: the COUNT ends each before that, after one step for each date but the
    // first; one more date than the steps allow is left out (logged), whether the walk finds that or its
    // COUNT tells beforehand. In UTC, in Berlin's June and floating there: a rule of a zone steps in elapsed
    // time and counts each date across every change of the clock (11,000 hours from 10 June 2026 in Berlin
    // end at 15:00Z on 11 September 2027, past one night that its clock is put back and one it skips an hour;
    // 20,000 past two of each).
    struct Rule {
        const char* rule;
        double step; // seconds between its dates
        double span; // of the window
    };
    const Rule rules[] = {{"FREQ=SECONDLY", 1, 86400},
                          {"FREQ=SECONDLY;INTERVAL=5", 5, 2 * 86400},
                          {"FREQ=MINUTELY", 60, 21 * 86400},
                          {"FREQ=MINUTELY;BYSECOND=0,30", 30, 21 * 86400},
                          {"FREQ=HOURLY", 3600, 3 * 366 * 86400}};
    const std::string tooMany =
        "The rule of the repeating calendar event e would take more than 20000 steps; it "
        "was left out.";
    const double start = utc("20260610T080000Z");
    for (const char* written : {"DTSTART:20260610T080000Z", "DTSTART;TZID=Europe/Berlin:20260610T100000",
                                "DTSTART:20260610T100000"})
        for (const Rule& rule : rules) {
            // A floating rule of hours steps its clock, which Berlin's changes make irregular in elapsed
            // time. The walks of as many steps as an event may take are made in UTC, and of hours in Berlin.
            const bool inUtc = std::string_view(written).back() == 'Z';
            const bool floating = !inUtc && std::string_view(written).find("TZID") == std::string_view::npos;
            const bool hours = rule.step == 3600;
            if (hours && floating)
                continue;
            std::vector<int> counts = {100, 2000, 19000, 50000};
            if (inUtc || hours)
                counts.insert(counts.end(), {20001, 20002});
            if (hours)
                counts.insert(counts.end(), {11000, 19998, 20000});
            for (const int count : counts) {
                const std::string lines = std::string(written) + "\r\nRRULE:" + rule.rule +
                                          ";COUNT=" + std::to_string(count) + "\r\n";
                SCOPED_TRACE(lines);
                std::vector<std::string> logged;
                const std::vector<double> found =
                    startsOf(lines, start, start + rule.span, "Europe/Berlin", logged);
                if (count > 20001) {
                    EXPECT_EQ(found, std::vector<double>{});
                    EXPECT_EQ(logged, std::vector<std::string>{tooMany});
                    continue;
                }
                EXPECT_EQ(found.size(), static_cast<std::size_t>(count));
                if (found.size() != static_cast<std::size_t>(count))
                    continue;
                // Each date one step after the one before: the first that is not, and the last.
                std::size_t regular = 0;
                while (regular < found.size() &&
                       found[regular] == start + static_cast<double>(regular) * rule.step)
                    ++regular;
                EXPECT_EQ(
                    UtcTime(found[std::min(regular, found.size() - 1)]),
                    UtcTime(start + static_cast<double>(std::min(regular, found.size() - 1)) * rule.step));
                EXPECT_EQ(UtcTime(found.back()), UtcTime(start + (count - 1) * rule.step));
                EXPECT_EQ(logged, std::vector<std::string>{});
            }
        }
}

TEST(ICalendarReader, TheStepsARuleWouldTakeAreCountedUpToItsOwnEnd) {
    struct Case {
        const char* name;
        std::string lines;
        std::size_t occurrences;
    };
    const std::vector<Case> cases = {
        {"every second for ten minutes of the window",
         "DTSTART:20260310T120000Z\r\nRRULE:FREQ=SECONDLY;UNTIL=20260310T120959Z\r\n", 600},
        {"every second of a year before the window",
         "DTSTART:20240101T000000Z\r\nRRULE:FREQ=SECONDLY;UNTIL=20250101T000000Z\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoundedRead read(calendar(event("until", c.lines)), kWindowStart, kWindowEnd);
        EXPECT_EQ(read.events.size(), c.occurrences);
        EXPECT_EQ(read.logged, std::vector<std::string>{});
    }
}

TEST(ICalendarReader, AQueryKeepsOnlyItsEarliestAcceptedOccurrencesInTheCalendarsOrder) {
    // Every minute from 10:50, a cancelled event before it, one at 10:51 after it in the file and a lone
    // event at 10:45 last. Of the three earliest that are not cancelled, the minute rule's 10:51 comes before
    // the other 10:51 in the file.
    const BoundedRead read(
        calendar(
            event("every-minute", "DTSTART:20260310T105000Z\r\nDURATION:PT1M\r\nRRULE:FREQ=MINUTELY\r\n") +
            event("cancelled", "DTSTART:20260310T104000Z\r\nSTATUS:CANCELLED\r\n") +
            event("same-minute", "DTSTART:20260310T105100Z\r\n") +
            event("lone", "DTSTART:20260310T104500Z\r\n")),
        {.start = kWindowStart,
         .end = kWindowEnd,
         .accepts = [](const CalendarEvent& e) { return !e.cancelled; },
         .limit = 3},
        ReadLimits{});
    EXPECT_EQ(read.identifiers(), (std::vector<std::string>{"every-minute", "every-minute", "lone"}));
    EXPECT_EQ(starts(read.events), (std::vector<UtcTime>{kNow - 4200, kNow - 4140, kNow - 4500}));
}

TEST(ICalendarReader, OccurrencesShareTheTextsOfTheirEvent) {
    // A long location on an event that occurs every minute: kept once, not once per occurrence.
    const std::string location(64 * 1024, 'x');
    const auto events = parsed(calendar(event(
        "every-minute", "DTSTART:20260310T100000Z\r\nRRULE:FREQ=MINUTELY\r\nLOCATION:" + location + "\r\n")));
    ASSERT_EQ(events.size(), 26u * 60);
    EXPECT_EQ(events.front().details->location, location);
    for (const CalendarEvent& e : events)
        ASSERT_EQ(e.details, events.front().details);
}

TEST(ICalendarReader, TheRulesOfAWholeReadTakeOnlySoManyStepsCheapestFirst) {
    // Two rules that take about 1,560 steps each in the window (every minute), and two cheap ones that take
    // three (daily), one of them in the Chinese calendar, whose every step counts 300. After the cheap ones
    // (about 900) the read may still take 900 steps: too few for either minute rule, which keep their extra
    // dates.
    ReadLimits limits;
    limits.maximumStepsPerRead = 1800;
    const BoundedRead read(
        calendar(event("minutes-1", "DTSTART:20260310T100000Z\r\nRRULE:FREQ=MINUTELY\r\n") +
                 event("minutes-2", "DTSTART:20260310T100000Z\r\nRRULE:FREQ=MINUTELY\r\n"
                                    "RDATE:20260310T170030Z\r\n") +
                 event("chinese", "DTSTART:20260310T090000Z\r\nRRULE:RSCALE=CHINESE;FREQ=DAILY\r\n") +
                 event("daily", "DTSTART:20260310T080000Z\r\nRRULE:FREQ=DAILY\r\n")),
        {.start = kWindowStart, .end = kWindowEnd}, limits);
    EXPECT_EQ(read.identifiers(), (std::vector<std::string>{"minutes-2", "chinese", "daily"}));
    EXPECT_EQ(starts(read.events), (std::vector<UtcTime>{kNow + 5 * 3600 + 30, kNow + 75600, kNow + 72000}));
    EXPECT_EQ(read.logged, std::vector<std::string>{"The rules of 2 repeating calendar events were left out: "
                                                    "together the calendars' rules would take more than 1800 "
                                                    "steps."});
}

TEST(ICalendarReader, SettingUpAWalkOfHoursTakesFromTheReadsSteps) {
    // A hundred meetings of two hours each (every hour, twice): each walk is priced at its steps and ten more
    // for setting it up, and the read's 1,000 steps hold 26 of them; without the set-up they would hold 35.
    std::string events;
    for (int i = 0; i < 100; ++i)
        events += event("hours-" + std::to_string(100 + i),
                        "DTSTART:20260310T100000Z\r\nRRULE:FREQ=HOURLY;COUNT=2\r\n");
    ReadLimits limits;
    limits.maximumStepsPerRead = 1000;
    const BoundedRead read(calendar(events), {.start = kWindowStart, .end = kWindowEnd}, limits);
    EXPECT_EQ(read.events.size(), 2 * 26u);
    EXPECT_EQ(read.logged,
              std::vector<std::string>{"The rules of 74 repeating calendar events were left out: "
                                       "together the calendars' rules would take more than 1000 "
                                       "steps."});
}

TEST(ICalendarReader, PickingThePositionsOfARuleOfWeeksTakesFromTheReadsStepsForEachDayOfItsWeeks) {
    // Two hundred rules of every week of the year whose first date in each year of weeks (1 January 2026 in
    // the window) is picked here among the first days of the years that libical walks: a walk of three years
    // of weeks looks at every day of their weeks, some 56 steps for each rule beside the 15 that libical
    // takes, and the read's 10,000 steps hold some of them only.
    std::string weeks;
    for (int week = 1; week <= 53; ++week)
        weeks += (week == 1 ? "" : ",") + std::to_string(week);
    std::string events;
    for (int i = 0; i < 200; ++i)
        events += event("weeks-" + std::to_string(100 + i),
                        "DTSTART:20000101T090000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=" + weeks +
                            ";BYYEARDAY=1;BYSETPOS=1\r\n");
    ReadLimits limits;
    limits.maximumStepsPerRead = 10000;
    const BoundedRead read(calendar(events),
                           {.start = Date::fromUnixSeconds(utc("20260101T000000Z")),
                            .end = Date::fromUnixSeconds(utc("20260102T000000Z"))},
                           limits);
    EXPECT_GT(read.events.size(), 50u);
    EXPECT_LT(read.events.size(), 200u);
    EXPECT_EQ(read.logged,
              std::vector<std::string>{"The rules of " + std::to_string(200 - read.events.size()) +
                                       " repeating calendar events were left out: together the "
                                       "calendars' rules would take more than 10000 steps."});
}

TEST(ICalendarReader, PlanningTheRulesTakesFromTheReadsStepsOnceForEachKindOfRule) {
    // A hundred meetings on Friday the 13th from that day (13 March 2026), one file. Whether a rule of days
    // of the month and weekdays selects any day is tried on every kind of month in libical, some 400 steps
    // for a kind of rule: once for a hundred rules of one kind, which then fit the read's 10,000 steps; for a
    // hundred of as many kinds (each its own minute of the day) the read's steps are spent before the rest
    // are planned, and those are left out.
    const auto fridays = [](bool kinds) {
        std::string events;
        for (int i = 0; i < 100; ++i)
            events +=
                event("friday-" + std::to_string(100 + i),
                      "DTSTART:20260313T090000Z\r\nRRULE:FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;BYMINUTE=" +
                          std::to_string(kinds ? i % 60 : 0) +
                          ";BYSECOND=" + std::to_string(kinds ? i / 60 : 0) + ";COUNT=3\r\n");
        return calendar(events);
    };
    ReadLimits limits;
    limits.maximumStepsPerRead = 10000;
    const EventQuery query{.start = Date::fromUnixSeconds(utc("20260313T000000Z")),
                           .end = Date::fromUnixSeconds(utc("20260314T000000Z"))};
    const BoundedRead oneKind(fridays(false), query, limits);
    EXPECT_EQ(oneKind.events.size(), 100u);
    EXPECT_EQ(oneKind.logged, std::vector<std::string>{});
    const BoundedRead manyKinds(fridays(true), query, limits);
    EXPECT_LT(manyKinds.events.size(), 50u);
    EXPECT_EQ(manyKinds.logged, std::vector<std::string>{
                                    "The rules of " + std::to_string(100 - manyKinds.events.size()) +
                                    " repeating calendar events were left out: together the calendars' rules "
                                    "would take more than 10000 steps."});
}

TEST(ICalendarReader, ATimeZoneRuleThatWouldChangeTheZoneTooOftenIsLeftOut) {
    // Summer time every second of March since 1601: libical would expand that whenever it reads a time of
    // the zone. Without the rule the zone keeps its standard time in March.
    std::string zone = kWindowsBerlin;
    const std::string yearly = "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n";
    zone.replace(zone.find(yearly), yearly.size(), "RRULE:FREQ=SECONDLY;BYMONTH=3\r\n");
    const BoundedRead read(
        calendar(event("berlin", "DTSTART;TZID=W. Europe Standard Time:20260310T140000\r\n"), zone),
        kWindowStart, kWindowEnd);
    EXPECT_EQ(starts(read.events), std::vector<UtcTime>{kNow + 3600});
    EXPECT_EQ(read.logged, std::vector<std::string>{"A rule of the calendar's time zone W. Europe Standard "
                                                    "Time would change it too often; it was left out."});
}

TEST(ICalendarReader, AZonesTzidIsReadAsLibicalReadsItAndAZoneWithoutOneIsNoZone) {
    // Each calendar defines Central European time under the TZID line of the case, and holds a meeting at
    // 14:00 of the TZID its event names: 13:00 UTC in that zone, 14:00 in the local zone (UTC), where a TZID
    // that neither the file nor the zone database defines is read. Libical undoes the escapes of a TZID, and
    // gives the zone none where the line has no value, comes after a NUL (which ends what it reads of the
    // zone) or stands in a component of its own (an END without a name does not end it). The file's other
    // meeting is read in each.
    struct Case {
        const char* name;
        std::string tzidLine; // of the zone
        std::string named;    // by the event
        double expected;      // its start, in seconds from the clock
    };
    const std::string tzid = "TZID:W. Europe Standard Time\r\n";
    const std::vector<Case> cases = {
        {"commas escaped in the TZID", "TZID:(UTC+01:00) Amsterdam\\, Berlin\r\n",
         "\"(UTC+01:00) Amsterdam, Berlin\"", 3600},
        {"a TZID without its value", "TZID:\r\n", "W. Europe Standard Time", 7200},
        {"a TZID after a NUL", std::string("X-NOTE:\0\r\n", 10) + tzid, "W. Europe Standard Time", 7200},
        {"a TZID in a component of its own", "BEGIN:X-NOTE\r\nEND\r\n" + tzid + "END:X-NOTE\r\n",
         "W. Europe Standard Time", 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string zone = kWindowsBerlin;
        zone.replace(zone.find(tzid), tzid.size(), c.tzidLine);
        const BoundedRead read(calendar(event("meeting", "DTSTART;TZID=" + c.named + ":20260310T140000\r\n") +
                                            event("other", "DTSTART:20260310T150000Z\r\n"),
                                        zone),
                               kWindowStart, kWindowEnd);
        EXPECT_EQ(starts(read.events), (std::vector<UtcTime>{kNow + c.expected, kNow + 3 * 3600}));
        EXPECT_EQ(read.logged, std::vector<std::string>{});
    }
}

TEST(ICalendarReader, AnEventWithoutAStartIsSkipped) {
    const auto events = parsed(
        calendar(event("no-start", "SUMMARY:Nothing\r\n") + event("later", "DTSTART:20260310T130000Z\r\n")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].details->identifier, "later");
}

TEST(ICalendarReader, TextsThatHoldNoCalendarAreRefused) {
    for (const std::string& text :
         {std::string(), std::string("hello"), std::string("BEGIN:VEVENT\r\nEND:VEVENT\r\n"),
          std::string("\0\0\0", 3)}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parsed(text), Error);
    }
}

class ICalendarFolder : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((root / name).parent_path());
        writeFile(root / name, text);
    }
    std::vector<CalendarEvent> read(const ReadLimits& limits = {}) {
        return readFolder(root, {.start = kWindowStart, .end = kWindowEnd}, sources.path(), "UTC", limits);
    }

    TempDir folder;
    TempDir sources;
    std::filesystem::path root = folder / "calendars";
    std::vector<log_sinks::SystemLogEntry> logged;
    log_sinks::ScopedSystemLogSink sink{[this](const log_sinks::SystemLogEntry& e) { logged.push_back(e); }};
};

TEST_F(ICalendarFolder, AnEmptyFolderHasNoEvents) {
    std::filesystem::create_directories(root);
    EXPECT_TRUE(read().empty());
}

TEST_F(ICalendarFolder, AMissingFolderIsAnError) {
    EXPECT_THROW(read(), Error);
}

TEST_F(ICalendarFolder, ReadsEveryCalendarFileInPathOrderWithTheCalendarsNames) {
    // A vdir (one file per event, its name in "displayname"), Evolution's built-in calendar and another of
    // its calendars, and one file that names itself.
    put("khal/work/b.ics", calendar(event("khal-b", "DTSTART:20260310T150000Z\r\n")));
    put("khal/work/a.ics", calendar(event("khal-a", "DTSTART:20260310T140000Z\r\n")));
    put("khal/work/displayname", "Work (khal)\n");
    put("system/calendar.ics", calendar(event("evolution", "DTSTART:20260310T130000Z\r\n")));
    writeFile(sources / "system-calendar.source", "[Data Source]\nDisplayName=Personal\nEnabled=true\n");
    put("1a2b3c/calendar.ics", calendar(event("other", "DTSTART:20260310T130000Z\r\n")));
    writeFile(sources / "1a2b3c.source", "[Data Source]\nDisplayName=Family\n[Calendar]\nColor=#ff0000\n");
    put("named.ics", calendar(event("named", "DTSTART:20260310T130000Z\r\n"), "X-WR-CALNAME:Imported\r\n"));
    put("untitled/x.ics", calendar(event("untitled", "DTSTART:20260310T130000Z\r\n")));

    std::vector<std::pair<std::string, std::optional<std::string>>> seen;
    for (const CalendarEvent& e : read())
        seen.emplace_back(e.details->identifier, e.details->calendarTitle);
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"other", "Family"},   {"khal-a", "Work (khal)"}, {"khal-b", "Work (khal)"},
        {"named", "Imported"}, {"evolution", "Personal"}, {"untitled", std::nullopt}};
    EXPECT_EQ(seen, expected);
}

TEST_F(ICalendarFolder, AMalformedFileIsSkippedAndLoggedAndTheOthersAreRead) {
    put("a.ics", "this is not a calendar");
    put("b.ics", calendar(event("good", "DTSTART:20260310T130000Z\r\n")));
    put("c.ics",
        std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2026") + std::string(1, '\0') + "\xff\xfe");
    const auto events = read();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].details->identifier, "good");
    bool mentioned = false;
    for (const auto& entry : logged)
        mentioned = mentioned || entry.message.find("a.ics") != std::string::npos;
    EXPECT_TRUE(mentioned) << "the skipped file is named in the log";
}

// Limits the process's address space to what it uses now and `more` bytes, so that a larger allocation fails.
void capAddressSpace(std::size_t more) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t cap = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + more;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        std::exit(2);
}

TEST_F(ICalendarFolder, AFileThatNeedsMoreMemoryThanThereIsIsSkippedAndLogged) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap leaves";
#else
    // Twelve megabytes of location, read in a process that may map only eight more: the reading fails in the
    // middle, the file is skipped with its reason, and the next file is read.
    put("a.ics", calendar(event("large", "DTSTART:20260310T130000Z\r\nLOCATION:" +
                                             std::string(12 << 20, 'x') + "\r\n")));
    put("b.ics", calendar(event("small", "DTSTART:20260310T140000Z\r\n")));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            capAddressSpace(8 << 20);
            const std::vector<CalendarEvent> events = read();
            const std::string expected = "There is not enough memory to read the calendar file " +
                                         (root / "a.ics").string() + "; it was skipped.";
            const bool said = std::any_of(logged.begin(), logged.end(),
                                          [&](const auto& entry) { return entry.message == expected; });
            std::exit(events.size() == 1 && events[0].details->identifier == "small" && said ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(ICalendarFolder, DepthSizeHiddenFoldersAndOtherFilesAreLeftOut) {
    const std::string one = calendar(event("x", "DTSTART:20260310T130000Z\r\n"));
    put("1/2/deep.ics", one);
    put("1/2/3/too-deep.ics", one);
    put(".hidden/h.ics", one);
    put("notes.txt", one);
    put("big.ics", one + std::string(2000, '\n'));
    ReadLimits limits;
    limits.maximumDepth = 2;
    limits.maximumFileBytes = 1000;
    EXPECT_EQ(read(limits).size(), 1u) << "only 1/2/deep.ics";
}

TEST_F(ICalendarFolder, AFolderLinkIsNotEnteredAndTheFileCountIsBounded) {
    const std::string one = calendar(event("x", "DTSTART:20260310T130000Z\r\n"));
    put("a/one.ics", one);
    put("a/two.ics", one);
    put("a/three.ics", one);
    std::filesystem::create_directory_symlink(root, root / "a" / "loop");
    EXPECT_EQ(read().size(), 3u);
    ReadLimits limits;
    limits.maximumFiles = 2;
    EXPECT_EQ(read(limits).size(), 2u);
}

TEST_F(ICalendarFolder, OnlySoManyFoldersAreEntered) {
    // A home folder chosen by mistake must not be walked to its end.
    const std::string one = calendar(event("x", "DTSTART:20260310T130000Z\r\n"));
    put("top.ics", one);
    put("a/one.ics", one);
    put("b/two.ics", one);
    put("c/three.ics", one);
    ReadLimits limits;
    limits.maximumFolders = 2;
    EXPECT_EQ(read(limits).size(), 3u) << "top.ics, a and b";
    EXPECT_EQ(calendarFolders(root, limits).size(), 3u) << "the folder itself, a and b";
    bool mentioned = false;
    for (const auto& entry : logged)
        mentioned = mentioned || entry.message.find("/c was not read") != std::string::npos;
    EXPECT_TRUE(mentioned);
}

std::string twoDigits(std::size_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// The `i`th of many repeating events that ended before 2026, first dates from 2017 to 2023; the first four
// kinds are those of a history that vdirsyncer keeps, the others what calendar programs write besides. Of
// every ten, `irregularTenths` have a rule whose last date takes walking it to know: some of its periods hold
// none of its dates, and for some (the last four kinds) it is not known before the rule is walked, which
// must then be priced up to the window.
std::string finishedEvent(std::size_t i, std::size_t kinds, std::size_t irregularTenths = 0) {
    const std::string day = std::to_string(2017 + i % 7) + twoDigits(1 + i % 12) + twoDigits(1 + i % 28);
    const std::string until = std::to_string(2018 + i % 7) + "0101T000000Z";
    const std::string at = "DTSTART:" + day + "T100000Z\r\nDTEND:" + day + "T103000Z\r\nRRULE:";
    const std::vector<std::string> lines = {
        at + "FREQ=DAILY;COUNT=5\r\n",
        at + "FREQ=WEEKLY;COUNT=10\r\n",
        at + "FREQ=DAILY;UNTIL=" + until + "\r\n",
        at + "FREQ=HOURLY;COUNT=8\r\n",
        at + "FREQ=MONTHLY;BYDAY=2TU;COUNT=6\r\n",
        at + "FREQ=YEARLY;COUNT=3\r\n",
        at + "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;WKST=SU;COUNT=12\r\n",
        at + "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=20\r\n",
        at + "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4\r\n",
        at + "FREQ=MONTHLY;BYMONTHDAY=1,15;COUNT=10\r\n",
        at + "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=3\r\n",
        at + "FREQ=MINUTELY;INTERVAL=15;COUNT=16\r\n",
        at + "FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=" + until + "\r\n",
        "DTSTART;VALUE=DATE:" + day + "\r\nRRULE:FREQ=YEARLY;COUNT=2\r\n",
        "DTSTART;TZID=Europe/Berlin:" + day + "T100000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\n",
    };
    const std::vector<std::string> irregularLines = {
        at + "FREQ=DAILY;BYMONTH=" + std::to_string(1 + i / 10 % 12) + ";COUNT=5\r\n",
        at + "FREQ=MONTHLY;BYMONTHDAY=31;COUNT=3\r\n",
        at + "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=2,-2;COUNT=4\r\n",
        at + "FREQ=YEARLY;BYWEEKNO=10,30;BYDAY=MO;COUNT=3\r\n",
        at + "FREQ=WEEKLY;BYMONTH=" + std::to_string(1 + i / 10 % 12) + ";COUNT=3\r\n",
        at + "FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH;WKST=SU;COUNT=2\r\n",
        at + "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=SU;COUNT=2\r\n",
        at + "FREQ=YEARLY;BYYEARDAY=100,200;COUNT=3\r\n",
        at + "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=3\r\n",
    };
    if (i % 10 >= 10 - irregularTenths)
        return irregularLines[i / 10 % irregularLines.size()];
    return lines[i % std::min(kinds, lines.size())];
}

TEST_F(ICalendarFolder, YearsOfFinishedRepeatingEventsLeaveEveryMeetingOfTheWindowShown) {
    // Monday 9 March 2026, 08:00 UTC, and the suggestions' window around it.
    constexpr double kMonday = 1773043200;
    const EventQuery query{.start = Date::fromUnixSeconds(kMonday - 7200),
                           .end = Date::fromUnixSeconds(kMonday + 86400)};
    // Besides the finished events: a daily stand-up counted to 2027, a weekly meeting without an end, and
    // events of several kinds whose last date is today.
    const std::vector<std::pair<std::string, std::string>> current = {
        {"last-all-day", "DTSTART;VALUE=DATE:20250309\r\nRRULE:FREQ=YEARLY;COUNT=2\r\n"},
        {"last-berlin", "DTSTART;TZID=Europe/Berlin:20260216T180000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"},
        {"last-daily", "DTSTART:20260305T100000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n"},
        {"last-hourly", "DTSTART:20260309T000000Z\r\nRRULE:FREQ=HOURLY;COUNT=8\r\n"},
        {"last-monthly", "DTSTART:20251013T120000Z\r\nRRULE:FREQ=MONTHLY;BYDAY=2MO;COUNT=6\r\n"},
        {"last-weekdays", "DTSTART:20260224T160000Z\r\nRRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=10\r\n"},
        {"last-weekly", "DTSTART:20260105T110000Z\r\nRRULE:FREQ=WEEKLY;COUNT=10\r\n"},
        {"standup", "DTSTART:20170102T090000Z\r\nDTEND:20170102T091500Z\r\nRRULE:FREQ=DAILY;COUNT=4000\r\n"},
        {"weekly",
         "DTSTART;TZID=Europe/Berlin:20180108T140000\r\nDTEND;TZID=Europe/Berlin:20180108T150000\r\n"
         "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"},
    };
    // Starts in hours from the clock.
    const std::vector<std::pair<std::string, double>> expected = {
        {"last-all-day", -8}, {"last-berlin", 9},  {"last-daily", 2},    {"last-hourly", -2},
        {"last-hourly", -1},  {"last-monthly", 4}, {"last-weekdays", 8}, {"last-weekly", 3},
        {"standup", 1},       {"weekly", 5},
    };
    struct Case {
        const char* name;
        std::size_t finished;
        std::size_t kinds;
        std::size_t irregularTenths;
    };
    for (const Case& c :
         {Case{"300 of four kinds", 300, 4, 0}, Case{"3,000 of fifteen kinds", 3000, 15, 0},
          Case{"3,000, one in ten with gaps between its dates", 3000, 15, 1},
          Case{"3,000, three in ten with gaps", 3000, 15, 3}, Case{"3,000, half with gaps", 3000, 15, 5},
          Case{"3,000, all with gaps", 3000, 15, 10}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        logged.clear();
        // The files of the finished events sort first.
        for (std::size_t i = 0; i < c.finished; ++i) {
            const std::string uid = "finished-" + std::to_string(10000 + i);
            put(uid + ".ics", calendar(event(uid, finishedEvent(i, c.kinds, c.irregularTenths))));
        }
        for (const auto& [uid, lines] : current)
            put(uid + ".ics", calendar(event(uid, lines)));

        std::vector<std::pair<std::string, double>> seen;
        for (const CalendarEvent& e : readFolder(root, query, sources.path(), "UTC"))
            seen.emplace_back(e.details->identifier, (e.start.unixSeconds() - kMonday) / 3600);
        EXPECT_EQ(seen, expected);
        std::vector<std::string> messages;
        for (const auto& entry : logged)
            messages.push_back(entry.message);
        EXPECT_EQ(messages, std::vector<std::string>{}) << "no rule was left out";
    }
}

TEST_F(ICalendarFolder, ManyCountedRulesWalkedFromYearsAgoAreAllShown) {
    // Meetings counted to years after the window, one a file, each walked from its start in 2017 to the
    // window on Monday 2 June 2025 (09:00 UTC).
    constexpr double kMonday = 1748854800;
    const EventQuery query{.start = Date::fromUnixSeconds(kMonday - 3600),
                           .end = Date::fromUnixSeconds(kMonday + 23 * 3600)};
    struct Case {
        const char* name;
        std::size_t meetings;
        const char* lines;
    };
    for (const Case& c : {Case{"80 daily stand-ups of 4,000 dates", 80,
                               "DTSTART:20170102T090000Z\r\nRRULE:FREQ=DAILY;COUNT=4000\r\n"},
                          Case{"500 meetings on the first Monday of the month", 500,
                               "DTSTART:20170102T090000Z\r\nRRULE:FREQ=MONTHLY;BYDAY=1MO;COUNT=200\r\n"}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        logged.clear();
        for (std::size_t i = 0; i < c.meetings; ++i) {
            const std::string uid = "meeting-" + std::to_string(1000 + i);
            put(uid + ".ics", calendar(event(uid, c.lines)));
        }
        const std::vector<CalendarEvent> events = readFolder(root, query, sources.path(), "UTC");
        EXPECT_EQ(events.size(), c.meetings);
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const CalendarEvent& e) { return e.start.unixSeconds() == kMonday; }),
                  static_cast<std::ptrdiff_t>(c.meetings));
        std::vector<std::string> messages;
        for (const auto& entry : logged)
            messages.push_back(entry.message);
        EXPECT_EQ(messages, std::vector<std::string>{}) << "no rule was left out";
    }
}

TEST_F(ICalendarFolder, TheRulesOfAllFilesAreWalkedCheapestFirst) {
    // One file per event, the two rules that take about 1,560 steps each (every minute) in the files that
    // sort first, the cheap ones (about 900 for the Chinese calendar's, 3 for the daily one) after them: the
    // cheap ones are walked, and then too little is left for either minute rule, which keep their extra
    // dates. The files with rules to walk are read to their end after the others, kept meanwhile or parsed
    // again.
    put("1.ics", calendar(event("minutes-1", "DTSTART:20260310T100000Z\r\nRRULE:FREQ=MINUTELY\r\n")));
    put("2.ics", calendar(event("minutes-2", "DTSTART:20260310T100000Z\r\nRRULE:FREQ=MINUTELY\r\n"
                                             "RDATE:20260310T170030Z\r\n") +
                          event("no-start", "SUMMARY:Nothing\r\n")));
    put("3.ics",
        calendar(event("chinese", "DTSTART:20260310T090000Z\r\nRRULE:RSCALE=CHINESE;FREQ=DAILY\r\n")));
    put("4.ics", calendar(event("daily", "DTSTART:20260310T080000Z\r\nRRULE:FREQ=DAILY\r\n")));
    struct Case {
        const char* name;
        std::uintmax_t maximumFileBytes;
    };
    for (const Case& c : {Case{"kept", ReadLimits{}.maximumFileBytes}, Case{"parsed again", 400}}) {
        SCOPED_TRACE(c.name);
        logged.clear();
        ReadLimits limits;
        limits.maximumStepsPerRead = 1800;
        limits.maximumFileBytes = c.maximumFileBytes;
        std::vector<std::pair<std::string, double>> seen;
        for (const CalendarEvent& e : read(limits))
            seen.emplace_back(e.details->identifier, e.start.unixSeconds() - kNow);
        const std::vector<std::pair<std::string, double>> expected = {
            {"minutes-2", 5 * 3600 + 30}, {"chinese", 21 * 3600}, {"daily", 20 * 3600}};
        EXPECT_EQ(seen, expected);
        std::vector<std::string> messages;
        for (const auto& entry : logged)
            messages.push_back(entry.message);
        EXPECT_EQ(messages, (std::vector<std::string>{
                                "A calendar event without a readable start was skipped.",
                                "The rules of 2 repeating calendar events were left out: together the "
                                "calendars' rules would take more than 1800 steps."}));
    }
}

// `zone` under the TZID `name`.
std::string named(std::string zone, const std::string& name) {
    const std::size_t at = zone.find("TZID:") + 5;
    return zone.replace(at, zone.find("\r\n", at) - at, name);
}

// Eastern time as Outlook writes it, from 1601: four hours behind UTC on 10 March 2026.
const std::string kWindowsNewYork = "BEGIN:VTIMEZONE\r\nTZID:Eastern Standard Time\r\n"
                                    "BEGIN:STANDARD\r\nDTSTART:16011104T020000\r\n"
                                    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\n"
                                    "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
                                    "BEGIN:DAYLIGHT\r\nDTSTART:16010311T020000\r\n"
                                    "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\n"
                                    "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\n"
                                    "END:VTIMEZONE\r\n";

// Libical's own definition of `id`, as calendar programs built on it write it into their files.
std::string libicalsDefinition(const char* id) {
    return icalcomponent_as_ical_string(icaltimezone_get_component(icaltimezone_get_builtin_timezone(id)));
}

TEST_F(ICalendarFolder, FilesShareAZoneByWhatItDefinesAndShowNoMeetingAtAWrongTime) {
    // Each file holds a meeting at 14:00 of the zone it defines: 13:00 UTC in Central European time, 18:00 in
    // Eastern time. Expanding a zone as Outlook writes it (from 1601) takes about 9,000 steps, and the read's
    // zones may take 12,000: one such zone fits, and a zone that defines the same changes is that zone,
    // whatever its name or the order of its lines; libical's own zone costs nothing (it is read with no steps
    // for zones at all). A zone that no longer fits leaves its meetings out, which would otherwise be read at
    // a wrong offset.
    const auto lines = [](const std::string& tzid) {
        return "DTSTART;TZID=" + tzid + ":20260310T140000\r\n";
    };
    std::string reordered = kWindowsBerlin; // its observances the other way round
    const std::size_t daylight = reordered.find("BEGIN:DAYLIGHT");
    const std::size_t end = reordered.find("END:VTIMEZONE");
    reordered =
        reordered.substr(0, reordered.find("BEGIN:STANDARD")) + reordered.substr(daylight, end - daylight) +
        reordered.substr(reordered.find("BEGIN:STANDARD"), daylight - reordered.find("BEGIN:STANDARD")) +
        reordered.substr(end);
    struct File {
        std::string uid;
        std::string tzid;
        std::string zone;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::vector<std::pair<std::string, double>> expected; // starts in seconds from the clock
        std::vector<std::string> logged;
        std::size_t zoneSteps = 12000; // what the read's zones may take
    };
    std::vector<File> ownNames;
    std::vector<std::pair<std::string, double>> allAtOne;
    for (int i = 0; i < 12; ++i) {
        const std::string tzid = "Customized Time Zone " + std::to_string(i);
        ownNames.push_back(
            {"own-" + std::to_string(10 + i), tzid, named(i % 2 == 0 ? kWindowsBerlin : reordered, tzid)});
        allAtOne.emplace_back("own-" + std::to_string(10 + i), 3600);
    }
    const std::string evolutionBerlin = "/freeassociation.sourceforge.net/Europe/Berlin";
    const std::vector<Case> cases = {
        {"one name defined as two zones",
         {{"a", "Custom", named(kWindowsBerlin, "Custom")},
          {"b", "Custom", named(kWindowsNewYork, "Custom")}},
         {{"a", 3600}, {"b", 6 * 3600}},
         {},
         ReadLimits{}.maximumZoneStepsPerRead},
        {"one zone under a name of its own in each file", ownNames, allAtOne, {}},
        {"libical's own zone in each file, and named only",
         {{"a", evolutionBerlin, libicalsDefinition("Europe/Berlin")},
          {"b", evolutionBerlin, libicalsDefinition("Europe/Berlin")},
          {"c", "Europe/Berlin", ""}},
         {{"a", 3600}, {"b", 3600}, {"c", 3600}},
         {},
         0},
        {"a second zone that no longer fits",
         {{"a", "W. Europe Standard Time", kWindowsBerlin},
          {"b", "Eastern Standard Time", kWindowsNewYork},
          {"c", "W. Europe Standard Time", kWindowsBerlin}},
         {{"a", 3600}, {"c", 3600}},
         {"The time zones of 1 definitions in the calendars were left out: together they would take more "
          "than "
          "12000 steps; the 1 calendar events whose times are in them were left out."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadLimits limits;
        limits.maximumZoneStepsPerRead = c.zoneSteps;
        std::filesystem::remove_all(root);
        logged.clear();
        for (const File& file : c.files)
            put(file.uid + ".ics", calendar(event(file.uid, lines(file.tzid)), file.zone));
        std::vector<std::pair<std::string, double>> seen;
        for (const CalendarEvent& e : read(limits))
            seen.emplace_back(e.details->identifier, e.start.unixSeconds() - kNow);
        EXPECT_EQ(seen, c.expected);
        std::vector<std::string> messages;
        for (const auto& entry : logged)
            messages.push_back(entry.message);
        EXPECT_EQ(messages, c.logged);
    }
}

TEST_F(ICalendarFolder, ARuleThatLibicalWouldWalkForEverLeavesTheOtherMeetingsShown) {
    // Libical's walk of the rule from its start loops without end inside one call once it reaches Lord Howe
    // Island's change of half an hour, on 6 April; ten daily stand-ups beside it.
    put("lord-howe.ics",
        calendar(event("lord-howe", "DTSTART;TZID=Australia/Lord_Howe:20250401T090000\r\n"
                                    "RRULE:FREQ=MINUTELY;INTERVAL=15;BYHOUR=9;BYMINUTE=0,30\r\n")));
    for (int i = 0; i < 10; ++i)
        put("standup-" + std::to_string(i) + ".ics",
            calendar(event("standup-" + std::to_string(i),
                           "DTSTART:20250301T0" + std::to_string(i) + "1500Z\r\nRRULE:FREQ=DAILY\r\n")));
    for (const char* day : {"20250405T120000Z", "20250602T120000Z"}) {
        SCOPED_TRACE(day);
        logged.clear();
        const std::vector<CalendarEvent> events = readFolder(
            root, {.start = Date::fromUnixSeconds(utc(day)), .end = Date::fromUnixSeconds(utc(day) + 86400)},
            sources.path(), "UTC");
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const CalendarEvent& e) { return e.details->identifier == "lord-howe"; }),
                  2);
        EXPECT_EQ(events.size(), 12u);
        EXPECT_EQ(logged.size(), 0u);
    }
}

TEST_F(ICalendarFolder, RulesOfTheHebrewCalendarAreReadAtWhatTheyCost) {
    // 200 yearly meetings on the first of Kislev since 2015, counted past the window: each costs a few steps
    // a year, not what a step of the Chinese calendar costs.
    for (std::size_t i = 0; i < 200; ++i) {
        const std::string uid = "kislev-" + std::to_string(1000 + i);
        put(uid + ".ics",
            calendar(event(uid, "DTSTART:20150120T090000Z\r\n"
                                "RRULE:RSCALE=HEBREW;FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=1;COUNT=100\r\n")));
    }
    const double first = utc("20251121T090000Z"); // 1 Kislev 5786
    const std::vector<CalendarEvent> events = readFolder(
        root, {.start = Date::fromUnixSeconds(first - 3600), .end = Date::fromUnixSeconds(first + 3600)},
        sources.path(), "UTC");
    EXPECT_EQ(events.size(), 200u);
    EXPECT_EQ(logged.size(), 0u);
}

TEST_F(ICalendarFolder, ARuleThatPicksAmongTheDaysOfAYearIsPricedByThoseDays) {
    // The last weekday of each year since 2015: libical sets up the 261 weekdays of each year to pick one,
    // about 40 steps a year and not five. 300 of them take more than 100,000 steps: some are left out, and
    // logged.
    for (std::size_t i = 0; i < 300; ++i) {
        const std::string uid = "last-weekday-" + std::to_string(1000 + i);
        put(uid + ".ics",
            calendar(event(uid,
                           "DTSTART:20150130T090000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;"
                           "BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=100\r\n")));
    }
    const double last = utc("20251231T090000Z");
    ReadLimits limits;
    limits.maximumStepsPerRead = 100000;
    const std::vector<CalendarEvent> events = readFolder(
        root, {.start = Date::fromUnixSeconds(last - 3600), .end = Date::fromUnixSeconds(last + 3600)},
        sources.path(), "UTC", limits);
    EXPECT_LT(events.size(), 300u);
    EXPECT_GT(events.size(), 100u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message,
              "The rules of " + std::to_string(300 - events.size()) +
                  " repeating calendar events were left out: together the calendars' rules "
                  "would take more than 100000 steps.");
}

// A zone written as Outlook writes it (TZID:`outlookName`) under another name.
std::string renamed(std::string zone, const std::string& outlookName, const std::string& tzid) {
    zone.replace(zone.find(outlookName), outlookName.size(), tzid);
    return zone;
}

std::string berlinNamed(const std::string& tzid) {
    return renamed(kWindowsBerlin, "W. Europe Standard Time", tzid);
}

TEST_F(ICalendarFolder,
       EachRuleIsSteppedOnItsZonesClockOrIfFloatingOnAClockWithoutOffsetAndGivesWhatItsListsGiveInAnyOrder) {
    // The files of a folder (read with a local zone), a window in UTC, and the starts of the event "e" there:
    // all of them, or how many where they are many. Nothing is logged.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* localZone;
        const char* windowStart;
        const char* windowEnd;
        std::size_t count;
        std::vector<const char*> expected; // none: only counted
    };
    const auto one = [](const std::string& lines, const std::string& zones = "") {
        return calendar(event("e", lines), zones);
    };
    const std::vector<Case> cases = {
        // Floating times step a clock without offset; the window is read on it, and each time read back, in
        // the local zone: east of UTC nothing is lost, west of it not the window's first hours.
        {"floating every hour, local Tokyo",
         {one("DTSTART:20250501T090000\r\nRRULE:FREQ=HOURLY\r\n")},
         "Asia/Tokyo",
         "20250602T070000Z",
         "20250603T090000Z",
         26,
         {}},
        {"floating every 30 minutes, local Tokyo",
         {one("DTSTART:20250501T090000\r\nRRULE:FREQ=MINUTELY;INTERVAL=30\r\n")},
         "Asia/Tokyo",
         "20250602T070000Z",
         "20250603T090000Z",
         52,
         {}},
        {"floating every hour, local New York",
         {one("DTSTART:20250501T090000\r\nRRULE:FREQ=HOURLY\r\n")},
         "America/New_York",
         "20250602T070000Z",
         "20250603T090000Z",
         26,
         {}},
        // A zone that only the file defines.
        {"every hour of W. Europe Standard Time",
         {one("DTSTART;TZID=W. Europe Standard Time:20250301T090000\r\nRRULE:FREQ=HOURLY\r\n",
              kWindowsBerlin)},
         "UTC",
         "20250601T000000Z",
         "20250602T000000Z",
         24,
         {}},
        // Zones whose rules the system's time-zone data has newer than ICU's.
        {"every 30 minutes of Cairo",
         {one("DTSTART;TZID=Africa/Cairo:20250501T090000\r\nRRULE:FREQ=MINUTELY;INTERVAL=30\r\n")},
         "UTC",
         "20250602T070000Z",
         "20250603T090000Z",
         52,
         {}},
        {"every 30 minutes of Nuuk",
         {one("DTSTART;TZID=America/Nuuk:20250501T090000\r\nRRULE:FREQ=MINUTELY;INTERVAL=30\r\n")},
         "UTC",
         "20250602T070000Z",
         "20250603T090000Z",
         52,
         {}},
        {"every minute of Casey",
         {one("DTSTART;TZID=Antarctica/Casey:20250401T000000\r\nRRULE:FREQ=MINUTELY\r\n")},
         "UTC",
         "20250405T000000Z",
         "20250405T060000Z",
         360,
         {}},
        // One file's meetings do not depend on what another calls its zone: five hours of Berlin's clock from
        // March to the night it is put back (02:00 summer time goes on from 02:00 standard time), beside a
        // file that defines the same zone as "Custom".
        {"every five hours of Berlin beside a file defining it as Custom",
         {calendar(event("other", "DTSTART;TZID=Custom:20240101T090000\r\n"), berlinNamed("Custom")),
          one("DTSTART;TZID=Europe/Berlin:20250301T090000\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n",
              berlinNamed("Europe/Berlin"))},
         "UTC",
         "20251025T200000Z",
         "20251026T120000Z",
         3,
         {"20251025T210000Z", "20251026T020000Z", "20251026T070000Z"}},
        // Lists in any order give what the ascending list gives, COUNT included, and nothing more.
        {"twice an hour listed from the half hour, thirteen counted",
         {one("DTSTART:20261023T133000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=5;BYMINUTE=30,0;COUNT=13\r\n")},
         "UTC",
         "20261023T000000Z",
         "20261024T000000Z",
         13,
         {}},
        {"hours listed out of order every other hour from 02:15",
         {one("DTSTART:20260927T021500Z\r\nRRULE:FREQ=HOURLY;INTERVAL=2;BYHOUR=3,1,2;BYMINUTE=45,15\r\n")},
         "UTC",
         "20260927T000000Z",
         "20260928T000000Z",
         2,
         {"20260927T021500Z", "20260927T024500Z"}},
        {"hours listed in order every other hour from 02:15",
         {one("DTSTART:20260927T021500Z\r\nRRULE:FREQ=HOURLY;INTERVAL=2;BYHOUR=1,2,3;BYMINUTE=15,45\r\n")},
         "UTC",
         "20260927T000000Z",
         "20260928T000000Z",
         2,
         {"20260927T021500Z", "20260927T024500Z"}},
        // Two calendars of one file, each defining "Custom" its own way.
        {"two calendars of one file with their own zones",
         {calendar(event("e", "DTSTART;TZID=Custom:20260310T140000\r\n"), berlinNamed("Custom")) +
          calendar(event("e", "DTSTART;TZID=Custom:20260310T140000\r\n"),
                   renamed(kWindowsNewYork, "Eastern Standard Time", "Custom"))},
         "UTC",
         "20260310T000000Z",
         "20260311T000000Z",
         2,
         {"20260310T130000Z", "20260310T180000Z"}},
        // Monday 28 December 2020 is in week 53, whatever the window around it.
        {"week 53 in a two-hour window",
         {one("DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO\r\n")},
         "UTC",
         "20201228T110000Z",
         "20201228T130000Z",
         1,
         {"20201228T120000Z"}},
        {"week 53 in a two-day window",
         {one("DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO\r\n")},
         "UTC",
         "20201227T120000Z",
         "20201229T120000Z",
         1,
         {"20201228T120000Z"}},
        {"week 53 in a week's window",
         {one("DTSTART:20201228T120000Z\r\nRRULE:FREQ=YEARLY;BYWEEKNO=1,53;BYDAY=MO\r\n")},
         "UTC",
         "20201225T000000Z",
         "20210101T000000Z",
         1,
         {"20201228T120000Z"}},
        // Scoresbysund's and Nuuk's clocks go from 23:00 to 00:00 on 28 March 2026: a start at 23:30 is read
        // with the offset before the change (01:30Z) and the rule walks on from there, nothing before it.
        {"every 30 minutes from 23:30 of Scoresbysund, which its clock skips into the next day",
         {one("DTSTART;TZID=America/Scoresbysund:20260328T233000\r\nRRULE:FREQ=MINUTELY;INTERVAL=30\r\n")},
         "UTC",
         "20260328T120000Z",
         "20260402T000000Z",
         189,
         {}},
        {"the first of them",
         {one("DTSTART;TZID=America/Scoresbysund:20260328T233000\r\nRRULE:FREQ=MINUTELY;INTERVAL=30\r\n")},
         "UTC",
         "20260328T120000Z",
         "20260329T030000Z",
         3,
         {"20260329T013000Z", "20260329T020000Z", "20260329T023000Z"}},
        {"every 30 minutes from 23:30 of Nuuk",
         {one("DTSTART;TZID=America/Nuuk:20260328T233000\r\nRRULE:FREQ=MINUTELY;INTERVAL=30\r\n")},
         "UTC",
         "20260328T120000Z",
         "20260402T000000Z",
         189,
         {}},
        {"every 1,441 minutes from 23:30 of Scoresbysund",
         {one("DTSTART;TZID=America/Scoresbysund:20260328T233000\r\nRRULE:FREQ=MINUTELY;INTERVAL=1441\r\n")},
         "UTC",
         "20260328T120000Z",
         "20260401T000000Z",
         3,
         {"20260329T013000Z", "20260330T013100Z", "20260331T013200Z"}},
        {"every 45 minutes from 23:30 of Nuuk",
         {one("DTSTART;TZID=America/Nuuk:20260328T233000\r\nRRULE:FREQ=MINUTELY;INTERVAL=45\r\n")},
         "UTC",
         "20260328T120000Z",
         "20260329T040000Z",
         4,
         {"20260329T013000Z", "20260329T021500Z", "20260329T030000Z", "20260329T034500Z"}},
        // Scoresbysund's clock goes from 23:00 to 00:00 on 28 March 2026: a walk that added a day after the
        // 23:00 it skipped lost the 29th, as libical's does where ICU knows such a change (Sofia, 1982).
        {"every listed hour of the day after the one whose clock skips a listed hour into it",
         {one("DTSTART;TZID=America/Scoresbysund:20260327T090000\r\nRRULE:FREQ=HOURLY;BYHOUR=9,23\r\n")},
         "UTC",
         "20260329T000000Z",
         "20260330T120000Z",
         3,
         {"20260329T100000Z", "20260330T000000Z", "20260330T100000Z"}},
        {"every five hours from 23:30 of Scoresbysund",
         {one("DTSTART;TZID=America/Scoresbysund:20260328T233000\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n")},
         "UTC",
         "20260328T120000Z",
         "20260329T170000Z",
         4,
         {"20260329T013000Z", "20260329T063000Z", "20260329T113000Z", "20260329T163000Z"}},
        // Libical compares a floating time with an UNTIL written in UTC by their clocks: 09:00 to 15:00 of
        // New York's clock; and a rule of days that ends so on Los Angeles' clock does not end at the UNTIL's
        // instant.
        {"floating every hour until 15:00 written in UTC, local New York",
         {one("DTSTART:20260601T090000\r\nRRULE:FREQ=HOURLY;UNTIL=20260601T150000Z\r\n")},
         "America/New_York",
         "20260601T000000Z",
         "20260603T000000Z",
         7,
         {"20260601T130000Z", "20260601T140000Z", "20260601T150000Z", "20260601T160000Z", "20260601T170000Z",
          "20260601T180000Z", "20260601T190000Z"}},
        {"floating every day until 09:00 written in UTC, local Los Angeles",
         {one("DTSTART:20260601T090000\r\nRRULE:FREQ=DAILY;UNTIL=20260603T090000Z\r\n")},
         "America/Los_Angeles",
         "20260603T120000Z",
         "20260604T000000Z",
         1,
         {"20260603T160000Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        for (std::size_t i = 0; i < c.files.size(); ++i)
            put(std::to_string(i) + ".ics", c.files[i]);
        logged.clear();
        std::vector<UtcTime> found;
        for (const CalendarEvent& e : readFolder(root,
                                                 {.start = Date::fromUnixSeconds(utc(c.windowStart)),
                                                 .end = Date::fromUnixSeconds(utc(c.windowEnd))},
                                                 sources.path(), c.localZone, ReadLimits{}))
            if (e.details->identifier == "e")
                found.push_back(e.start.unixSeconds());
        EXPECT_EQ(found.size(), c.count);
        if (!c.expected.empty()) {
            std::vector<UtcTime> expected;
            for (const char* time : c.expected)
                expected.push_back(utc(time));
            std::sort(found.begin(), found.end(), [](UtcTime a, UtcTime b) { return a.seconds < b.seconds; });
            EXPECT_EQ(found, expected);
        }
        EXPECT_TRUE(logged.empty()) << logged.front().message;
    }
}

TEST_F(ICalendarFolder, ListsTheFoldersToWatch) {
    put("a/b/x.ics", "");
    put(".git/config", "");
    const std::vector<std::filesystem::path> expected = {root, root / "a", root / "a" / "b"};
    EXPECT_EQ(calendarFolders(root), expected);
}

} // namespace
} // namespace platform::icalendar
