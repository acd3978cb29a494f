// Reading a calendar folder for the meeting suggestions' window (26 hours from Monday 2 June 2025, 07:00
// UTC), as the suggestions do on every refresh, off the main thread:
// - 80 daily stand-ups of 4,000 dates each since 2017, one a file, each walked from its start;
// - 3,000 events of many kinds, about half of them unusual (rules of weeks, positions, gaps between dates,
//   other time zones, counted rules still running), with times in UTC, floating or in Berlin;
// - 3,000 weekly meetings of Berlin, each file defining the zone (the same in all, under a name of its own in
//   each, or libical's own definition), against the same files naming the zone only;
// - a folder chosen by mistake: 5,000 files whose rules each take nearly what one event may, of one kind each
//   time (daily in UTC, in Berlin, in the Chinese or the Hebrew calendar, a year's last weekday, every 20
//   minutes), which the read's bound on steps cuts short (its rules are logged as left out);
// - 20,000 meetings on Friday the 13th, counted, in one file, whose planning counts in the read's steps;
// - twice an hour of 09:00 on Lord Howe Island (or every hour) beside ten daily stand-ups, a rule that
//   libical walks for ever across the island's change of half an hour, in a window on either side of it;
// - 200 hourly meetings of Berlin, one a file, started in 1900 or in 2025, read for a day of June 2026: the
//   skip to the window goes through the changes of Berlin's clock since the start.
// Goal: the first two and the Lord Howe folder read whole (counter "left_out" 0) within 2 s, the zones
// defined in every file within 1 s and within twice the time of the files naming the zone only, what the
// bound cuts short (the fifth too) within about 2 s, and the hourly meetings of 1900 whole within twice the
// time of those of 2025.
#include "bench_support.h"
#include "platform/icalendar_reader.h"
#include "platform/log_sinks.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <fstream>
#include <libical/ical.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::icalendar::readFolder;

constexpr double kWindowStart = 1748847600;    // Monday 2 June 2025, 07:00 UTC
constexpr double kLordHoweChange = 1743854400; // Saturday 5 April 2025, 12:00 UTC
constexpr double kJune2026 = 1780272000;       // Monday 1 June 2026, 00:00 UTC

std::string event(const std::string& uid, const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250101T000000Z\r\n" + lines + "END:VEVENT\r\n";
}

// `zones`: VTIMEZONEs written before the events.
std::string calendar(const std::string& events, const std::string& zones = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumaret bench//EN\r\n" + zones + events +
           "END:VCALENDAR\r\n";
}

std::string twoDigits(std::size_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// How the times of the mixed folder are written.
enum class Times { utc, floating, berlin };

// The start of the `i`th event of the mixed folder, a day from 2017 to 2024 at 09:00.
std::string start(std::size_t i, Times times) {
    const std::string day = std::to_string(2017 + i % 8) + twoDigits(1 + i % 12) + twoDigits(1 + i % 28);
    switch (times) {
    case Times::utc:
        return "DTSTART:" + day + "T090000Z\r\nDURATION:PT30M\r\n";
    case Times::floating:
        return "DTSTART:" + day + "T090000\r\nDURATION:PT30M\r\n";
    case Times::berlin:
        return "DTSTART;TZID=Europe/Berlin:" + day + "T090000\r\nDURATION:PT30M\r\n";
    }
    return {};
}

// The rule of the `i`th event of the mixed folder: of every 20, ten of the kinds most calendars hold (some
// finished, some without an end), ten unusual ones, among them counted rules that are still running and
// must be walked from their start, and rules whose last date is not known before they are walked.
std::string rule(std::size_t i) {
    static const std::vector<std::string> rules = {
        "FREQ=WEEKLY",
        "FREQ=DAILY;COUNT=5",
        "FREQ=WEEKLY;COUNT=10",
        "FREQ=MONTHLY;BYDAY=2TU;COUNT=6",
        "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;WKST=SU;COUNT=12",
        "FREQ=YEARLY;COUNT=3",
        "FREQ=MONTHLY;BYMONTHDAY=1,15",
        "FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20240101T000000Z",
        "FREQ=DAILY;UNTIL=20230101T000000Z",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=150",
        "FREQ=YEARLY;BYWEEKNO=10,30;BYDAY=MO;COUNT=30",
        "FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH;WKST=SU;COUNT=5",
        "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=20",
        "FREQ=DAILY;BYMONTH=6;COUNT=300",
        "FREQ=YEARLY;BYYEARDAY=100,200;COUNT=20",
        "FREQ=WEEKLY;BYDAY=MO,TH;COUNT=1000",
        "FREQ=HOURLY;INTERVAL=7",
        "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=200",
        "FREQ=YEARLY;BYMONTH=3,9;BYDAY=-1SU;COUNT=40",
    };
    return "RRULE:" + rules[i % rules.size()] + "\r\n";
}

// Writes `count` files of one event each, `lines(i)` the lines of the `i`th, `zones(i)` the VTIMEZONEs of its
// file.
template <typename Lines, typename Zones>
void writeEvents(const fs::path& folder, std::size_t count, Lines lines, Zones zones) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string uid = "event-" + std::to_string(100000 + i);
        std::ofstream(folder / (uid + ".ics")) << calendar(event(uid, lines(i)), zones(i));
    }
}

template <typename Lines> void writeEvents(const fs::path& folder, std::size_t count, Lines lines) {
    writeEvents(folder, count, lines, [](std::size_t) { return std::string(); });
}

// Berlin's time zone as calendar exports write it into every file, under the id `tzid`, its rules from
// `since` (a year).
std::string berlinZone(const std::string& tzid, const std::string& since) {
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\nBEGIN:STANDARD\r\nDTSTART:" + since +
           "1025T030000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
           "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nEND:STANDARD\r\n"
           "BEGIN:DAYLIGHT\r\nDTSTART:" +
           since +
           "0329T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
           "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
}

// Reads the folder for the window, counting the occurrences read and the rules and zones that the read logged
// as left out.
void readTheFolder(benchmark::State& state, const fs::path& folder, const std::string& localZone,
                   double windowStart = kWindowStart) {
    const platform::EventQuery query{.start = platform::Date::fromUnixSeconds(windowStart),
                                     .end = platform::Date::fromUnixSeconds(windowStart + 26 * 3600)};
    std::size_t occurrences = 0;
    std::size_t leftOut = 0;
    const platform::log_sinks::ScopedSystemLogSink sink(
        [&](const platform::log_sinks::SystemLogEntry& entry) {
            for (const std::string_view summary : {"The rules of ", "The time zones of "})
                if (entry.message.rfind(summary, 0) == 0) {
                    leftOut += std::stoul(entry.message.substr(summary.size()));
                    return;
                }
            if (entry.message.find("it was left out") != std::string::npos ||
                entry.message.find("it gives no occurrences") != std::string::npos)
                ++leftOut;
        });
    for (auto _ : state) {
        leftOut = 0;
        occurrences = readFolder(folder, query, folder / "no-sources", localZone).size();
    }
    state.counters["occurrences"] = static_cast<double>(occurrences);
    state.counters["left_out"] = static_cast<double>(leftOut);
}

// Argument: 0 times in UTC, 1 floating times read in Berlin, 2 times of Berlin.
void BM_EightyDailyStandUpsSince2017(benchmark::State& state) {
    const auto times = static_cast<Times>(state.range(0));
    bench_support::BenchFolder folder;
    writeEvents(folder / "calendar", 80,
                [times](std::size_t) { return start(0, times) + "RRULE:FREQ=DAILY;COUNT=4000\r\n"; });
    readTheFolder(state, folder / "calendar", "Europe/Berlin");
}
BENCHMARK(BM_EightyDailyStandUpsSince2017)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2);

// Argument: 0 times in UTC, 1 floating times read in Berlin, 2 times of Berlin.
void BM_ThreeThousandEventsOfManyKinds(benchmark::State& state) {
    const auto times = static_cast<Times>(state.range(0));
    bench_support::BenchFolder folder;
    writeEvents(folder / "calendar", 3000, [times](std::size_t i) { return start(i, times) + rule(i); });
    readTheFolder(state, folder / "calendar", "Europe/Berlin");
}
BENCHMARK(BM_ThreeThousandEventsOfManyKinds)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// Libical's own definition of Berlin's zone, as calendar programs built on it write it into every file.
std::string libicalsBerlin() {
    return icalcomponent_as_ical_string(
        icaltimezone_get_component(icaltimezone_get_builtin_timezone("Europe/Berlin")));
}

// 3,000 weekly Monday meetings of Berlin since 2018, one a file, each file defining the zone as exports do.
// Argument: 0 the same definition in every file, its rules from 1981; 1 the same, from 1601 (as Outlook
// writes it); 2 a definition under a name of its own in each file ("Customized Time Zone 12"), from 1601;
// 3 the same from 1970; 4 libical's own definition in every file; 5 no definition, the zone named only.
void BM_ThreeThousandFilesDefiningTheirTimeZone(benchmark::State& state) {
    const auto kind = state.range(0);
    const bool own = kind == 2 || kind == 3;
    const std::string since = kind == 0 ? "1981" : kind == 3 ? "1970" : "1601";
    const std::string libicals = libicalsBerlin();
    bench_support::BenchFolder folder;
    const auto tzid = [&](std::size_t i) {
        return own         ? "Customized Time Zone " + std::to_string(i)
               : kind == 4 ? std::string("/freeassociation.sourceforge.net/Europe/Berlin")
                           : std::string("Europe/Berlin");
    };
    writeEvents(
        folder / "calendar", 3000,
        [&](std::size_t i) {
            return "DTSTART;TZID=" + tzid(i) +
                   ":20180101T100000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n";
        },
        [&](std::size_t i) {
            return kind == 5 ? std::string() : kind == 4 ? libicals : berlinZone(tzid(i), since);
        });
    readTheFolder(state, folder / "calendar", "UTC");
}
BENCHMARK(BM_ThreeThousandFilesDefiningTheirTimeZone)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// 20,000 meetings on Friday the 13th, three each, in one file, first dates from 2017 to 2024: libical cannot
// tell where their dates end before it walks them, and setting up the check whether such a rule selects any
// day took 17.7 s for the file when it was made for every rule.
void BM_TwentyThousandFridaysThe13thInOneFile(benchmark::State& state) {
    bench_support::BenchFolder folder;
    std::string events;
    for (std::size_t i = 0; i < 20000; ++i)
        events += event("friday-" + std::to_string(100000 + i),
                        start(i, Times::utc) + "RRULE:FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=3\r\n");
    fs::create_directories(folder / "calendar");
    std::ofstream(folder / "calendar" / "fridays.ics") << calendar(events);
    readTheFolder(state, folder / "calendar", "UTC");
}
BENCHMARK(BM_TwentyThousandFridaysThe13thInOneFile)->Unit(benchmark::kMillisecond)->MinTime(2);

// A rule of Lord Howe Island from 1 April 2025 beside ten daily stand-ups, one a file, read for 26 hours from
// 5 April, 12:00 UTC (the island puts its clock back half an hour that night) or from 2 June.
// Argument: 0 twice an hour of 09:00, every 15 minutes (libical's own walk never returns), 1 every hour (it
// stopped at the change); +2 in the June window.
void BM_LordHoweBesideTenStandUps(benchmark::State& state) {
    const bool hourly = state.range(0) % 2 == 1;
    bench_support::BenchFolder folder;
    writeEvents(folder / "calendar", 10, [](std::size_t i) {
        return "DTSTART:20250301T0" + std::to_string(i) + "1500Z\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n";
    });
    std::ofstream(folder / "calendar" / "lord-howe.ics") << calendar(event(
        "lord-howe", std::string("DTSTART;TZID=Australia/Lord_Howe:20250401T090000\r\nDURATION:PT15M\r\n") +
                         (hourly ? "RRULE:FREQ=HOURLY\r\n"
                                 : "RRULE:FREQ=MINUTELY;INTERVAL=15;BYHOUR=9;BYMINUTE=0,30\r\n")));
    readTheFolder(state, folder / "calendar", "UTC", state.range(0) < 2 ? kLordHoweChange : kWindowStart);
}
BENCHMARK(BM_LordHoweBesideTenStandUps)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2);

// 200 hourly meetings of Berlin's clock, one a file, from 1 January of the year given (at a quarter past
// each hour of the day), read for 26 hours from 1 June 2026. Skipping such a rule to the window once looked
// for the zone's changes a day at a time from its start: 1.4-1.7 s for those of 1900, 0.04-0.11 s for those
// of 2025.
void BM_TwoHundredHourlyMeetingsOfBerlinSince(benchmark::State& state) {
    bench_support::BenchFolder folder;
    const std::string year = std::to_string(state.range(0));
    writeEvents(folder / "calendar", 200, [&year](std::size_t i) {
        return "DTSTART;TZID=Europe/Berlin:" + year + "0101T" + twoDigits(i % 24) +
               "1500\r\nDURATION:PT15M\r\nRRULE:FREQ=HOURLY\r\n";
    });
    readTheFolder(state, folder / "calendar", "UTC", kJune2026);
}
BENCHMARK(BM_TwoHundredHourlyMeetingsOfBerlinSince)
    ->Arg(1900)
    ->Arg(2025)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// Argument: 0 daily rules in UTC, 1 of Berlin's clock, 2 of the Chinese calendar (in UTC), 3 the last weekday
// of each year, 4 daily rules of the Hebrew calendar, 5 every 20 minutes of Berlin's clock.
void BM_FolderChosenByMistake(benchmark::State& state) {
    bench_support::BenchFolder folder;
    // Rules counted past the window that begin long before it, each just within what one event may take.
    const std::vector<std::string> kinds = {
        "DTSTART:19730307T090000Z\r\nRRULE:FREQ=DAILY;COUNT=30000\r\n",
        "DTSTART;TZID=Europe/Berlin:19730307T090000\r\nRRULE:FREQ=DAILY;COUNT=30000\r\n",
        "DTSTART:20250403T090000Z\r\nRRULE:RSCALE=CHINESE;FREQ=DAILY;COUNT=30000\r\n",
        "DTSTART:16400130T090000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;"
        "BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=1000\r\n",
        "DTSTART:19730307T090000Z\r\nRRULE:RSCALE=HEBREW;FREQ=DAILY;COUNT=30000\r\n",
        "DTSTART;TZID=Europe/Berlin:20241206T090000\r\nRRULE:FREQ=MINUTELY;INTERVAL=20;COUNT=100000\r\n",
    };
    const std::string& lines = kinds[static_cast<std::size_t>(state.range(0))];
    writeEvents(folder / "calendar", 5000, [&lines](std::size_t) { return lines; });
    readTheFolder(state, folder / "calendar", "UTC");
}
BENCHMARK(BM_FolderChosenByMistake)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
