// Reading a calendar folder for the meeting suggestions' window (26 hours from Monday 2 June 2025, 07:00
// UTC), as the suggestions do on every refresh, off the main thread:
// - 80 daily stand-ups of 4,000 dates each since 2017, one a file, each walked from its start;
// - 3,000 events of many kinds, about half of them unusual (rules of weeks, positions, gaps between dates,
//   other time zones, counted rules still running), with times in UTC, floating or in Berlin;
// - 3,000 weekly meetings of Berlin, each file defining the zone (the same in all, or one of its own in
// each);
// - a folder chosen by mistake: 5,000 files whose rules each take nearly what one event may, of one kind each
//   time (daily in UTC, in Berlin, in the Chinese or the Hebrew calendar, a year's last weekday, every 20
//   minutes), which the read's bound on steps cuts short (its rules are logged as left out).
// Goal: each of the first two read whole (counter "left_out" 0) within 2 s, the zones defined alike within
// 1 s, and what the bound cuts short within about a second and a half.
#include "bench_support.h"
#include "platform/icalendar_reader.h"
#include "platform/log_sinks.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::icalendar::readFolder;

constexpr double kWindowStart = 1748847600; // Monday 2 June 2025, 07:00 UTC

// `zones`: VTIMEZONEs written before the event.
std::string calendar(const std::string& uid, const std::string& lines, const std::string& zones = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumaret bench//EN\r\n" + zones +
           "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20250101T000000Z\r\n" + lines +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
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
        std::ofstream(folder / (uid + ".ics")) << calendar(uid, lines(i), zones(i));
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
void readTheFolder(benchmark::State& state, const fs::path& folder, const std::string& localZone) {
    const platform::EventQuery query{.start = platform::Date::fromUnixSeconds(kWindowStart),
                                     .end = platform::Date::fromUnixSeconds(kWindowStart + 26 * 3600)};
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

// 3,000 weekly Monday meetings of Berlin since 2018, one a file, each file defining the zone as exports do.
// Argument: 0 the same definition in every file, its rules from 1981; 1 the same, from 1601 (as Outlook
// writes it); 2 a definition of its own name in each file, from 1601, which the read's bound cuts short.
void BM_ThreeThousandFilesDefiningTheirTimeZone(benchmark::State& state) {
    const bool own = state.range(0) == 2;
    const std::string since = state.range(0) == 0 ? "1981" : "1601";
    bench_support::BenchFolder folder;
    writeEvents(
        folder / "calendar", 3000,
        [own](std::size_t i) {
            const std::string tzid = own ? "Berlin " + std::to_string(i) : "Europe/Berlin";
            return "DTSTART;TZID=" + tzid +
                   ":20180101T100000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n";
        },
        [own, since](std::size_t i) {
            return berlinZone(own ? "Berlin " + std::to_string(i) : "Europe/Berlin", since);
        });
    readTheFolder(state, folder / "calendar", "UTC");
}
BENCHMARK(BM_ThreeThousandFilesDefiningTheirTimeZone)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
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
