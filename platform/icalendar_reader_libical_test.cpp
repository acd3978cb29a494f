// The reader against libical's own walk of each rule from its start (icalrecur_iterator of libical 3.0.16 on
// ICU 72, as Debian 12 has them), over rules generated at fixed seeds, and further ones made of them that end
// at an UNTIL on one of their dates, end by a COUNT within the steps an event may take, pick among the
// days of their weeks by BYSETPOS, or list months and days beside their weeks: the occurrences in the window
// start at the instants at which libical's walk gives them (of two at which the clock shows a time, the one
// its steps reach), and nothing is logged, except where a difference named in Allowed, with its reason and in
// at most so many cases, makes the expected occurrences what RFC 5545 and the README ask instead.
#include "platform/icalendar_reader.h"
#include "platform/icalendar_zone_clock.h"
#include "platform/log_sinks.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unicode/ucal.h>
#include <vector>

namespace platform::icalendar {
namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86400;

// A generator of its own (splitmix64), so that a seed gives the same rules with any standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(std::max(n, 1))); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T> const T& pick(const std::vector<T>& values) {
        return values[static_cast<std::size_t>(below(static_cast<int>(values.size())))];
    }

private:
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

// Seconds of a time's clock as if it were UTC (a date's midnight).
double clockOf(const icaltimetype& time) {
    icaltimetype plain = time;
    plain.zone = nullptr;
    plain.is_date = 0;
    if (time.is_date != 0)
        plain.hour = plain.minute = plain.second = 0;
    return static_cast<double>(icaltime_as_timet_with_zone(plain, icaltimezone_get_utc_timezone()));
}

icaltimetype timeOfClock(double clock) {
    return icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(clock)), 0, nullptr);
}

std::string written(const icaltimetype& time) {
    return icaltime_as_ical_string(time);
}

// Libical's offset of `zone` (none: UTC) at an instant: the system's time-zone data.
double libicalOffset(icaltimezone* zone, double instant) {
    if (zone == nullptr)
        return 0;
    icaltimetype utc = timeOfClock(instant);
    int daylight = 0;
    return icaltimezone_get_utc_offset_of_utc_time(zone, &utc, &daylight);
}

// The instants at which `zone`'s clock shows `clock`, earliest first: none where it skips it. (None of the
// zones compared changes twice within a day and a half.)
std::vector<double> instantsShowing(icaltimezone* zone, double clock) {
    const double around = libicalOffset(zone, clock - 30 * kHour);
    if (around == libicalOffset(zone, clock + 30 * kHour) && libicalOffset(zone, clock - around) == around)
        return {clock - around};
    std::set<double> offsets;
    for (double hours : {-30, -18, -6, 0, 6, 18, 30})
        offsets.insert(libicalOffset(zone, clock + hours * kHour));
    std::vector<double> shown;
    for (double offset : offsets)
        if (libicalOffset(zone, clock - offset) == offset)
            shown.push_back(clock - offset);
    std::sort(shown.begin(), shown.end());
    return shown;
}

// The instant of a time of `zone`'s clock as RFC 5545 reads it: the first of two at which the clock shows it,
// and a time that the clock skips with the offset before the change.
double rfcInstant(icaltimezone* zone, double clock) {
    const std::vector<double> shown = instantsShowing(zone, clock);
    if (!shown.empty())
        return shown.front();
    double largest = -kDay;
    for (double hours : {-30, -6, 6, 30})
        largest = std::max(largest, libicalOffset(zone, clock + hours * kHour));
    return clock - libicalOffset(zone, clock - largest - 1);
}

// A zone as an event names it, and the years its rules start in.
struct Zone {
    const char* tzid;
    int fromYear;
    int toYear;
    const char* definition = nullptr; // the VTIMEZONE of a zone that only the file defines
    const char* known = nullptr;      // the zone of ICU and libical that defines the same in those years
};

// Central European, Eastern and Australian Eastern time as calendar exports write them, from 1970.
constexpr const char* kWEurope =
    "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
constexpr const char* kEastern =
    "BEGIN:VTIMEZONE\r\nTZID:Eastern Standard Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701101T020000\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\n"
    "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700308T020000\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\n"
    "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
constexpr const char* kAusEastern =
    "BEGIN:VTIMEZONE\r\nTZID:AUS Eastern Standard Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19700405T030000\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=4\r\n"
    "TZOFFSETFROM:+1100\r\nTZOFFSETTO:+1000\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19701004T020000\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=10\r\n"
    "TZOFFSETFROM:+1000\r\nTZOFFSETTO:+1100\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// Zones east and west of UTC, with and without summer time, changing their clock at midnight (Havana,
// Santiago), by an hour from a half-hour offset (St John's), with newer rules in the system's data than in
// ICU's (Nuuk, Scoresbysund, Cairo), and skipping the last hour of a day (Madrid and Sofia in the 1970s,
// Pyongyang in 2018, Nuuk and Scoresbysund now), and by half an hour (Lord Howe Island, for rules of days
// only: on it libical's own walk of a rule of minutes never returns, see the named cases of
// icalendar_reader_test.cpp).
constexpr const char* kLordHowe = "Australia/Lord_Howe";
const std::vector<Zone> kZones = {
    {"Europe/Berlin", 2019, 2027},     {"Asia/Tokyo", 2019, 2027},       {"Australia/Sydney", 2019, 2027},
    {"Asia/Kolkata", 2019, 2027},      {"Pacific/Auckland", 2019, 2027}, {"America/New_York", 2019, 2027},
    {"America/Sao_Paulo", 2019, 2027}, {"America/Santiago", 2019, 2027}, {"America/Havana", 2019, 2027},
    {"America/St_Johns", 2019, 2027},  {"America/Nuuk", 2022, 2027},     {"America/Scoresbysund", 2023, 2027},
    {"Africa/Cairo", 2022, 2027},      {"Europe/Madrid", 1974, 1977},    {"Europe/Sofia", 1979, 1982},
    {"Asia/Pyongyang", 2018, 2018},    {kLordHowe, 2019, 2027},
};
// Zones that only a file defines, under names that neither ICU nor libical knows.
const std::vector<Zone> kFileZones = {
    {"W. Europe Standard Time", 2012, 2027, kWEurope, "Europe/Berlin"},
    {"Eastern Standard Time", 2012, 2027, kEastern, "America/New_York"},
    {"AUS Eastern Standard Time", 2012, 2027, kAusEastern, "Australia/Sydney"},
};
// The local zones that floating times are read in, on both sides of UTC.
const std::vector<Zone> kLocalZones = {
    {"UTC", 2019, 2027},
    {"Asia/Tokyo", 2019, 2027},
    {"Europe/Berlin", 2019, 2027},
    {"America/New_York", 2019, 2027},
    {"America/Los_Angeles", 2019, 2027},
    {"Pacific/Auckland", 2019, 2027},
    {"Asia/Kolkata", 2019, 2027},
    {"America/Scoresbysund", 2023, 2027},
    {"Europe/Madrid", 1974, 1977},
};

icaltimezone* libicalZone(const char* name) {
    if (std::string_view(name) == "UTC")
        return nullptr;
    return icaltimezone_get_builtin_timezone(name);
}

icaltimezone* libicalZone(const Zone& zone) {
    return libicalZone(zone.known != nullptr ? zone.known : zone.tzid);
}

// The instants at which the zone's clock changes in its years, to the second.
const std::vector<double>& changesOf(const Zone& zone) {
    static std::map<std::string, std::vector<double>> known;
    auto found = known.find(zone.tzid);
    if (found != known.end())
        return found->second;
    std::vector<double>& changes = known[zone.tzid];
    icaltimezone* libical = libicalZone(zone);
    if (libical == nullptr)
        return changes;
    icaltimetype first = icaltime_null_time();
    first.year = zone.fromYear;
    first.month = first.day = 1;
    icaltimetype last = first;
    last.year = zone.toYear + 1;
    for (double at = clockOf(first), end = clockOf(last); at < end; at += 6 * kHour) {
        if (libicalOffset(libical, at) == libicalOffset(libical, at + 6 * kHour))
            continue;
        double low = at;
        double high = at + 6 * kHour;
        while (high - low > 1) {
            const double middle = std::floor((low + high) / 2);
            (libicalOffset(libical, middle) == libicalOffset(libical, low) ? low : high) = middle;
        }
        changes.push_back(high);
    }
    return changes;
}

// Whether ICU's zone of `zone`'s location has libical's offsets at every hour from `from` to `to`.
bool icuAgrees(icaltimezone* zone, double from, double to) {
    const char* name = icaltimezone_get_location(zone);
    static std::map<std::pair<std::string, long>, bool> days;
    static std::map<std::string, IcuCalendar> calendars;
    UErrorCode status = U_ZERO_ERROR;
    IcuCalendar& owned = calendars[name];
    if (!owned) {
        const std::u16string id(name, name + std::strlen(name));
        owned.reset(ucal_open(reinterpret_cast<const UChar*>(id.c_str()), -1, "en", UCAL_GREGORIAN, &status));
    }
    UCalendar* calendar = owned.get();
    for (long day = static_cast<long>(std::floor(from / kDay)); day <= static_cast<long>(to / kDay); ++day) {
        auto [entry, added] = days.emplace(std::make_pair(std::string(name), day), true);
        for (int hour = 0; added && hour < 24 && entry->second; ++hour) {
            const double instant = static_cast<double>(day) * kDay + hour * kHour;
            ucal_setMillis(calendar, instant * 1000, &status);
            const double icu = (ucal_get(calendar, UCAL_ZONE_OFFSET, &status) +
                                ucal_get(calendar, UCAL_DST_OFFSET, &status)) /
                               1000.0;
            entry->second = icu == libicalOffset(zone, instant);
        }
        if (!entry->second)
            return false;
    }
    return true;
}

const char* const kWeekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// `count` different values from `low` to `high` (some negative where `negativeToo`), in random order.
std::string valueList(Random& random, int count, int low, int high, bool negativeToo = false) {
    std::vector<int> values;
    while (static_cast<int>(values.size()) < count) {
        int value = random.between(low, high);
        if (negativeToo && random.chance(30))
            value = -value;
        if (std::find(values.begin(), values.end(), value) == values.end())
            values.push_back(value);
    }
    std::string list;
    for (int value : values)
        list += (list.empty() ? "" : ",") + std::to_string(value);
    return list;
}

// `count` different weekdays in random order, with positions up to `largestPosition` where that is not 0.
std::string weekdayList(Random& random, int count, int largestPosition = 0) {
    std::vector<std::string> days;
    while (static_cast<int>(days.size()) < count) {
        std::string day = kWeekdays[random.below(7)];
        if (largestPosition != 0 && random.chance(60))
            day = std::to_string(random.chance(30) ? -random.between(1, largestPosition)
                                                   : random.between(1, largestPosition)) +
                  day;
        if (std::find(days.begin(), days.end(), day) == days.end())
            days.push_back(day);
    }
    std::string list;
    for (const std::string& day : days)
        list += (list.empty() ? "" : ",") + day;
    return list;
}

// How the event's start is written.
enum class Written { utc, zoned, fileZone, floating, date };

// One generated event and the window it is read in.
struct Case {
    Written how;
    const Zone* zone;   // of a start in a zone
    const Zone* local;  // the local zone of the read
    icaltimetype start; // as written, without its zone
    std::string rule;   // the RRULE's value
    double windowStart;
    double windowEnd;
    const char* further = nullptr; // the kind of a further case (see furtherCase)

    bool inAZone() const { return how == Written::zoned || how == Written::fileZone; }
    // The zone that its times are read in: libical's of the same changes for a zone only the file defines.
    icaltimezone* readIn() const {
        return how == Written::utc ? nullptr : inAZone() ? libicalZone(*zone) : libicalZone(*local);
    }
    std::string startLine() const {
        switch (how) {
        case Written::utc:
            return "DTSTART:" + written(start) + "Z";
        case Written::zoned:
        case Written::fileZone:
            return std::string("DTSTART;TZID=") + zone->tzid + ":" + written(start);
        case Written::floating:
            return "DTSTART:" + written(start);
        case Written::date:
            return "DTSTART;VALUE=DATE:" + written(start);
        }
        return {};
    }
    std::string text() const {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumaret tests//EN\r\n" +
               std::string(how == Written::fileZone ? zone->definition : "") +
               "BEGIN:VEVENT\r\nUID:e\r\nDTSTAMP:20200101T000000Z\r\n" + startLine() + "\r\nRRULE:" + rule +
               "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    }
    std::string describe() const {
        return startLine() + " RRULE:" + rule + " read " + written(timeOfClock(windowStart)) + "Z-" +
               written(timeOfClock(windowEnd)) + "Z in " + local->tzid;
    }
};

// A rule of the frequency, its lists in random order; `span` is set to how long before the window it may
// start for libical's walk from its start to stay short.
std::string makeRule(Random& random, icalrecurrencetype_frequency frequency, double& span) {
    std::string rule;
    const auto add = [&rule](const std::string& part) { rule += ";" + part; };
    int interval = 1;
    switch (frequency) {
    case ICAL_SECONDLY_RECURRENCE:
        rule = "FREQ=SECONDLY";
        interval = random.pick(std::vector<int>{1, 5, 15, 30, 45, 90, 600, 3600, 5400});
        if (random.chance(40))
            add("BYSECOND=" + valueList(random, random.between(1, 3), 0, 59));
        if (random.chance(10))
            add("BYMINUTE=" + valueList(random, random.between(6, 20), 0, 59));
        span = std::min(kHour, 400.0 * interval);
        break;
    case ICAL_MINUTELY_RECURRENCE:
        rule = "FREQ=MINUTELY";
        interval = random.pick(std::vector<int>{1, 1, 2, 5, 7, 10, 15, 20, 30, 45, 90, 1441});
        if (random.chance(40))
            add("BYMINUTE=" + valueList(random, random.between(1, 3), 0, 59));
        if (random.chance(10))
            add("BYSECOND=" + valueList(random, random.between(1, 2), 0, 59));
        if (random.chance(20))
            add("BYHOUR=" + valueList(random, random.between(2, 6), 0, 23));
        if (random.chance(10))
            add("BYDAY=" + weekdayList(random, random.between(3, 6)));
        span = std::min(4 * kDay, 3000.0 * 60 * interval);
        break;
    case ICAL_HOURLY_RECURRENCE:
        rule = "FREQ=HOURLY";
        interval = random.pick(std::vector<int>{1, 1, 2, 3, 5, 6, 7, 12, 25});
        if (random.chance(35))
            add("BYHOUR=" + valueList(random, random.between(1, 4), 0, 23));
        if (random.chance(30))
            add("BYMINUTE=" + valueList(random, random.between(1, 3), 0, 59));
        if (random.chance(10))
            add("BYDAY=" + weekdayList(random, random.between(1, 4)));
        if (random.chance(5))
            add("BYMONTHDAY=" + valueList(random, random.between(1, 3), 1, 28));
        span = std::min(120 * kDay, 3000.0 * kHour * interval);
        break;
    case ICAL_DAILY_RECURRENCE:
        rule = "FREQ=DAILY";
        interval = random.pick(std::vector<int>{1, 1, 2, 3});
        if (random.chance(30))
            add("BYDAY=" + weekdayList(random, random.between(1, 5)));
        if (random.chance(15))
            add("BYMONTH=" + valueList(random, random.between(2, 6), 1, 12));
        if (random.chance(10))
            add("BYMONTHDAY=" + valueList(random, random.between(2, 6), 1, 31));
        if (random.chance(20))
            add("BYHOUR=" + valueList(random, random.between(1, 3), 0, 23));
        if (random.chance(10))
            add("BYMINUTE=" + valueList(random, random.between(1, 2), 0, 59));
        span = 3 * 365 * kDay;
        break;
    case ICAL_WEEKLY_RECURRENCE:
        rule = "FREQ=WEEKLY";
        interval = random.pick(std::vector<int>{1, 1, 2, 4});
        if (random.chance(60))
            add("BYDAY=" + weekdayList(random, random.between(1, 5)));
        if (random.chance(20))
            add(std::string("WKST=") + kWeekdays[random.below(7)]);
        if (random.chance(15))
            add("BYHOUR=" + valueList(random, random.between(1, 3), 0, 23));
        span = 6 * 365 * kDay;
        break;
    case ICAL_MONTHLY_RECURRENCE:
        rule = "FREQ=MONTHLY";
        interval = random.pick(std::vector<int>{1, 1, 2, 3});
        switch (random.below(4)) {
        case 0:
            add("BYDAY=" + weekdayList(random, random.between(1, 3), 4));
            break;
        case 1:
            add("BYMONTHDAY=" + valueList(random, random.between(1, 3), 1, 31, true));
            break;
        case 2:
            add("BYDAY=" + weekdayList(random, random.between(2, 5)));
            add("BYSETPOS=" + valueList(random, random.between(1, 2), 1, 3, true));
            break;
        default:
            break;
        }
        if (random.chance(15))
            add("BYMONTH=" + valueList(random, random.between(2, 6), 1, 12));
        if (random.chance(10))
            add("BYHOUR=" + valueList(random, random.between(1, 2), 0, 23));
        span = 10 * 365 * kDay;
        break;
    default:
        rule = "FREQ=YEARLY";
        interval = random.pick(std::vector<int>{1, 1, 1, 2});
        switch (random.below(5)) {
        case 0:
            add("BYMONTH=" + valueList(random, random.between(1, 3), 1, 12));
            add("BYMONTHDAY=" + valueList(random, random.between(1, 2), 1, 28));
            break;
        case 1:
            add("BYMONTH=" + valueList(random, random.between(1, 2), 1, 12));
            add("BYDAY=" + weekdayList(random, 1, 4));
            break;
        case 2:
            add("BYYEARDAY=" + valueList(random, random.between(1, 3), 1, 365, true));
            break;
        default: {
            // Weeks, the first and the 53rd too, with lists of weekdays.
            const std::vector<std::string> weeks = {"1,53", "53,1", "1",      "53",
                                                    "-1",   "52,1", "2,53,1", "10,30"};
            add("BYWEEKNO=" + random.pick(weeks));
            add("BYDAY=" + weekdayList(random, random.between(1, 5)));
            if (random.chance(30))
                add(std::string("WKST=") + kWeekdays[random.below(7)]);
            break;
        }
        }
        span = 20 * 365 * kDay;
        break;
    }
    if (interval != 1)
        add("INTERVAL=" + std::to_string(interval));
    return rule;
}

// A time of `zone`'s clock that it skips or shows twice at one of its changes near `around`.
std::optional<double> clockAtAChange(Random& random, const Zone& zone, double around) {
    const std::vector<double>& changes = changesOf(zone);
    if (changes.empty())
        return std::nullopt;
    icaltimezone* libical = libicalZone(zone);
    auto next = std::lower_bound(changes.begin(), changes.end(), around);
    if (next == changes.end())
        --next;
    const double before = libicalOffset(libical, *next - 1);
    const double after = libicalOffset(libical, *next);
    const double width = std::abs(after - before);
    if (width == 0)
        return std::nullopt;
    const double low = *next + std::min(before, after);
    // On the minute mostly, as meetings are.
    if (random.chance(80))
        return low + random.below(static_cast<int>(width / 60)) * 60.0;
    return low + random.below(static_cast<int>(width));
}

Case makeCase(Random& random) {
    Case c{};
    const int how = random.below(100);
    c.how = how < 15   ? Written::utc
            : how < 55 ? Written::zoned
            : how < 67 ? Written::fileZone
            : how < 93 ? Written::floating
                       : Written::date;
    c.local = &random.pick(kLocalZones);
    c.zone = c.how == Written::zoned      ? &random.pick(kZones)
             : c.how == Written::fileZone ? &random.pick(kFileZones)
                                          : c.local;
    const int frequencyPick = random.below(100);
    auto frequency = frequencyPick < 10   ? ICAL_SECONDLY_RECURRENCE
                     : frequencyPick < 32 ? ICAL_MINUTELY_RECURRENCE
                     : frequencyPick < 54 ? ICAL_HOURLY_RECURRENCE
                     : frequencyPick < 68 ? ICAL_DAILY_RECURRENCE
                     : frequencyPick < 76 ? ICAL_WEEKLY_RECURRENCE
                     : frequencyPick < 86 ? ICAL_MONTHLY_RECURRENCE
                                          : ICAL_YEARLY_RECURRENCE;
    if ((c.how == Written::date || c.zone->tzid == std::string_view(kLordHowe)) &&
        frequency < ICAL_DAILY_RECURRENCE)
        frequency = ICAL_DAILY_RECURRENCE;
    double span = 0;
    c.rule = makeRule(random, frequency, span);
    icaltimezone* zone = c.readIn();

    // The window, around a change of the zone's clock half of the time.
    icaltimetype firstDay = icaltime_null_time();
    firstDay.year = c.zone->fromYear;
    firstDay.month = firstDay.day = 1;
    const double years = (c.zone->toYear - c.zone->fromYear + 1) * 365.0 * kDay - 80 * kDay;
    double anchor = clockOf(firstDay) + 40 * kDay + random.below(static_cast<int>(years / kHour)) * kHour;
    const std::vector<double>& changes = changesOf(*c.zone);
    if (!changes.empty() && random.chance(50))
        anchor = random.pick(changes) + random.between(-12, 12) * kHour;
    const double length = frequency == ICAL_SECONDLY_RECURRENCE ? random.pick(std::vector<double>{600, 1800})
                          : frequency == ICAL_MINUTELY_RECURRENCE
                              ? random.pick(std::vector<double>{2 * kHour, 26 * kHour})
                              : random.pick(std::vector<double>{2 * kHour, 26 * kHour, 2 * kDay, 7 * kDay});
    c.windowStart = std::floor(anchor - random.below(static_cast<int>(length)));
    c.windowEnd = c.windowStart + length;

    // The start: some way before the window, or at a time that the clock skips or shows twice.
    double clock = c.windowStart - random.below(static_cast<int>(std::max(1.0, span / 60))) * 60.0;
    clock += libicalOffset(zone, clock);
    if (c.how != Written::utc && random.chance(30))
        if (const std::optional<double> changing = clockAtAChange(random, *c.zone, c.windowStart)) {
            clock = *changing;
            const bool seconds = frequency == ICAL_SECONDLY_RECURRENCE;
            c.windowStart = std::floor(rfcInstant(zone, clock) - random.below(seconds ? 1200 : 12 * 3600));
            c.windowEnd = c.windowStart + (seconds ? 1800 : 30 * kHour);
        }
    // The weekdays of the weeks around the New Year of a year that has a 53rd week.
    if (c.rule.find("BYWEEKNO") != std::string::npos && random.chance(50)) {
        icaltimetype late = icaltime_null_time();
        late.year = random.pick(std::vector<int>{2015, 2020, 2026});
        late.month = 12;
        late.day = random.between(24, 31);
        late.hour = random.between(0, 23);
        clock = clockOf(late);
        c.windowStart = std::floor(clock - random.below(3 * 86400));
        c.windowEnd = c.windowStart + random.pick(std::vector<double>{2 * kHour, 2 * kDay, 7 * kDay});
    }
    if (frequency >= ICAL_HOURLY_RECURRENCE || random.chance(50))
        clock = std::floor(clock / 60) * 60;
    if (frequency >= ICAL_DAILY_RECURRENCE && random.chance(70))
        clock = std::floor(clock / 900) * 900;
    c.start = timeOfClock(clock);
    if (c.how == Written::date) {
        c.start.is_date = 1;
        c.start.hour = c.start.minute = c.start.second = 0;
    }

    // Its end: a count, an UNTIL in UTC (for floating times too, as exporters write it), or none.
    const int end = random.below(100);
    if (end < 30) {
        c.rule +=
            ";COUNT=" + std::to_string(random.chance(70) ? random.between(1, 40) : random.between(41, 400));
    } else if (end < 55) {
        const double until = c.windowStart + random.between(-12, 48) * kHour + random.below(3600);
        icaltimetype last = timeOfClock(until);
        std::string suffix = "Z";
        if (c.how == Written::date) {
            last.is_date = 1;
            suffix = "";
        } else if (c.how == Written::floating && random.chance(50)) {
            last = timeOfClock(until + libicalOffset(zone, until));
            suffix = "";
        }
        c.rule += ";UNTIL=" + written(last) + suffix;
    }
    // Now and then a rule that takes far more steps than an event may: walked from a start weeks before the
    // window to its COUNT.
    if (c.how != Written::date && random.chance(1)) {
        c.rule = random.chance(50) ? "FREQ=MINUTELY;COUNT=100000" : "FREQ=SECONDLY;INTERVAL=60;COUNT=100000";
        c.start = timeOfClock(std::floor((c.windowStart + libicalOffset(zone, c.windowStart)) / 60) * 60 -
                              random.between(20, 40) * kDay);
    }
    return c;
}

template <std::size_t N> std::size_t sizeOf(const short (&list)[N]) {
    std::size_t size = 0;
    while (size < N && list[size] != ICAL_RECURRENCE_ARRAY_MAX)
        ++size;
    return size;
}

template <std::size_t N> std::vector<int> valuesOf(const short (&list)[N]) {
    std::vector<int> values(list, list + sizeOf(list));
    std::sort(values.begin(), values.end());
    return values;
}

template <std::size_t N> bool holds(const short (&list)[N], int value) {
    return sizeOf(list) == 0 || std::find(list, list + sizeOf(list), value) != list + sizeOf(list);
}

bool earlier(const icaltimetype& a, const icaltimetype& b) {
    return icaltime_compare(a, b) < 0;
}

// The day (since 1970) of a date.
long dayNumber(int year, int month, int day) {
    icaltimetype at = icaltime_null_time();
    at.year = year;
    at.month = month;
    at.day = day;
    return static_cast<long>(std::floor(clockOf(at) / kDay));
}

int weekStartOf(const icalrecurrencetype& rule) {
    return rule.week_start == ICAL_NO_WEEKDAY ? 2 : static_cast<int>(rule.week_start);
}

// The first day of week 1 of `year` (RFC 5545: the first week of at least four days of its year) for weeks
// that begin on `weekStart` (1 Sunday to 7 Saturday).
long weekOneOf(int year, int weekStart) {
    const long fourth = dayNumber(year, 1, 4);
    const int weekday = static_cast<int>((fourth % 7 + 7 + 4) % 7) + 1; // 1 January 1970 was a Thursday
    return fourth - (weekday - weekStart + 7) % 7;
}

// The year whose weeks hold the date.
int yearOfWeeks(int weekStart, const icaltimetype& time) {
    const long day = dayNumber(time.year, time.month, time.day);
    int year = time.year + 1;
    while (weekOneOf(year, weekStart) > day)
        --year;
    return year;
}

// Whether `date` is in one of the rule's weeks (RFC 5545: week 1 is the first of at least four days of its
// year, weeks beginning on WKST) of a year that its INTERVAL reaches from the year whose weeks hold `start`,
// on one of its weekdays, in one of its months, and on one of its days of the month and of the year (counted
// from either end of the month or year that holds it), each where it lists any.
bool inItsWeeks(const icalrecurrencetype& rule, const icaltimetype& start, const icaltimetype& date) {
    const int weekStart = weekStartOf(rule);
    const long day = dayNumber(date.year, date.month, date.day);
    const int year = yearOfWeeks(weekStart, date);
    if ((year - yearOfWeeks(weekStart, start)) % std::max<short>(rule.interval, 1) != 0)
        return false;
    const long week = (day - weekOneOf(year, weekStart)) / 7 + 1;
    const long weeks = (weekOneOf(year + 1, weekStart) - weekOneOf(year, weekStart)) / 7;
    bool inAWeek = false;
    for (std::size_t i = 0; i < sizeOf(rule.by_week_no); ++i)
        inAWeek = inAWeek || (rule.by_week_no[i] > 0 ? rule.by_week_no[i] == week
                                                     : weeks + 1 + rule.by_week_no[i] == week);
    bool onAWeekday = sizeOf(rule.by_day) == 0;
    for (std::size_t i = 0; i < sizeOf(rule.by_day); ++i)
        onAWeekday = onAWeekday || static_cast<int>(icalrecurrencetype_day_day_of_week(rule.by_day[i])) ==
                                       icaltime_day_of_week(date);
    const int monthLength = icaltime_days_in_month(date.month, date.year);
    bool onADayOfTheMonth = sizeOf(rule.by_month_day) == 0;
    for (int value : valuesOf(rule.by_month_day))
        onADayOfTheMonth = onADayOfTheMonth || date.day == (value > 0 ? value : monthLength + 1 + value);
    const int yearLength = icaltime_days_in_year(date.year);
    bool onADayOfTheYear = sizeOf(rule.by_year_day) == 0;
    for (int value : valuesOf(rule.by_year_day))
        onADayOfTheYear =
            onADayOfTheYear || icaltime_day_of_year(date) == (value > 0 ? value : yearLength + 1 + value);
    return inAWeek && onAWeekday && holds(rule.by_month, date.month) && onADayOfTheMonth && onADayOfTheYear;
}

// Libical's dates of `rule` walked from `start` without its COUNT and UNTIL, up to the time `to` of the
// start's clock, or `enough` of them; nothing when it gives more than `most`.
std::optional<std::vector<icaltimetype>> libicalsDates(icalrecurrencetype rule, const icaltimetype& start,
                                                       double to, std::size_t most,
                                                       std::size_t enough = SIZE_MAX) {
    rule.count = 0;
    // Libical is told where to stop, or it would look for a date of a rule that has none until 2582.
    rule.until = timeOfClock(to);
    rule.until.zone = start.zone;
    std::unique_ptr<icalrecur_iterator, void (*)(icalrecur_iterator*)> walk(
        icalrecur_iterator_new(rule, start), icalrecur_iterator_free);
    std::vector<icaltimetype> dates;
    if (!walk)
        return dates;
    for (icaltimetype date = icalrecur_iterator_next(walk.get()); !icaltime_is_null_time(date);
         date = icalrecur_iterator_next(walk.get())) {
        if (dates.size() == most)
            return std::nullopt;
        if (dates.size() == enough)
            break;
        dates.push_back(date);
    }
    return dates;
}

// The units of a rule of hours, minutes or seconds: its own, and the period above it (the day of an hourly
// rule, the hour of a minutely one, the minute of a secondly one).
int ownValue(const icalrecurrencetype& rule, const icaltimetype& time) {
    return rule.freq == ICAL_HOURLY_RECURRENCE     ? time.hour
           : rule.freq == ICAL_MINUTELY_RECURRENCE ? time.minute
                                                   : time.second;
}
bool samePeriod(const icalrecurrencetype& rule, const icaltimetype& a, const icaltimetype& b) {
    const bool sameDay = a.year == b.year && a.month == b.month && a.day == b.day;
    return rule.freq == ICAL_HOURLY_RECURRENCE     ? sameDay
           : rule.freq == ICAL_MINUTELY_RECURRENCE ? sameDay && a.hour == b.hour
                                                   : sameDay && a.hour == b.hour && a.minute == b.minute;
}
std::vector<int> ownList(const icalrecurrencetype& rule) {
    return rule.freq == ICAL_HOURLY_RECURRENCE     ? valuesOf(rule.by_hour)
           : rule.freq == ICAL_MINUTELY_RECURRENCE ? valuesOf(rule.by_minute)
                                                   : valuesOf(rule.by_second);
}

// Whether a time passes the rule's lists of units above its own and of days, as libical checks them.
bool passesLarger(const icalrecurrencetype& rule, const icaltimetype& time) {
    bool weekday = sizeOf(rule.by_day) == 0;
    for (std::size_t i = 0; i < sizeOf(rule.by_day); ++i)
        weekday = weekday || static_cast<int>(icalrecurrencetype_day_day_of_week(rule.by_day[i])) ==
                                 icaltime_day_of_week(time);
    return weekday && holds(rule.by_month, time.month) && holds(rule.by_month_day, time.day) &&
           (rule.freq == ICAL_HOURLY_RECURRENCE || holds(rule.by_hour, time.hour)) &&
           (rule.freq != ICAL_SECONDLY_RECURRENCE || holds(rule.by_minute, time.minute));
}

// The times of a period (`at`'s) that a rule listing its own unit gives there: each value of that list,
// `from` on (none: all) those that its interval reaches from there, with each value of the lists of smaller
// units (or the start's), that pass its other lists.
std::vector<icaltimetype> timesOfPeriod(const icalrecurrencetype& rule, const icaltimetype& at,
                                        const icaltimetype& start, std::optional<int> from) {
    std::vector<icaltimetype> times;
    const int interval = std::max<short>(rule.interval, 1);
    const std::vector<int> minutes = rule.freq == ICAL_HOURLY_RECURRENCE && sizeOf(rule.by_minute) != 0
                                         ? valuesOf(rule.by_minute)
                                         : std::vector<int>{start.minute};
    const std::vector<int> seconds = rule.freq != ICAL_SECONDLY_RECURRENCE && sizeOf(rule.by_second) != 0
                                         ? valuesOf(rule.by_second)
                                         : std::vector<int>{start.second};
    for (int value : ownList(rule)) {
        if (from && (value < *from || (value - *from) % interval != 0))
            continue;
        for (int minute : rule.freq == ICAL_HOURLY_RECURRENCE ? minutes : std::vector<int>{at.minute})
            for (int second : rule.freq == ICAL_SECONDLY_RECURRENCE ? std::vector<int>{value} : seconds) {
                icaltimetype time = at;
                time.hour = rule.freq == ICAL_HOURLY_RECURRENCE ? value : at.hour;
                time.minute = rule.freq == ICAL_MINUTELY_RECURRENCE ? value : minute;
                time.second = second;
                if (passesLarger(rule, time))
                    times.push_back(time);
            }
    }
    return times;
}

// The differences from libical's own walk that the comparison allows, each with its reason.
enum class Allowed {
    // Libical gives a period's times in the order the rule lists them, and counts them so (17:00 before 09:00
    // for BYHOUR=17,9): a list is a set, walked in ascending order.
    listOrder,
    // Libical moves a time of day that the clock skips on a date of the walk (02:30 when summer time begins)
    // to the hour after, and keeps that hour for every later date: each date has the start's hour, minute and
    // second where the rule lists none of that unit.
    keptHour,
    // Libical moves such a time into the next day (23:45 where the clock goes from 23:00 to 00:00) and counts
    // the days of the interval from there on: left out.
    movedIntoTheNextDay,
    // Libical gives dates of a rule of weeks that are in none of its weeks (a Tuesday before a start on the
    // Monday of the 53rd week of 2015), one of its own out of order before the start's (30 December 2020
    // before the 28th), counts them in its COUNT and stops at an UNTIL on them, loses some of a year's last
    // week (Thursday 30 December 2021 where weeks begin on Friday), gives January's for BYWEEKNO=-1 where
    // they do not begin on Monday, and counts BYSETPOS among days of other weeks, and among days rather than
    // their times: the rule's weeks and weekdays, in order, and the dates that its positions pick among those
    // of each year of weeks (libical's own walk of such a rule is not looked at).
    weeks,
    // Libical refuses a rule of weeks with days of the month or of the year, and refuses one with months
    // that has dates (Monday 30 December 2019 for BYWEEKNO=1;BYMONTH=12;BYDAY=MO) after looking for them
    // for tens of milliseconds, or gives days of another week (25 December 2019 for BYWEEKNO=-1 where weeks
    // begin on Wednesday) or loses some (Friday 8 January 2021 of week 1 in January): the rule's weeks,
    // weekdays, months and days, in order, and the dates that its positions pick among those of each year of
    // weeks (libical's own walk of such a rule is not looked at).
    weeksWithMonthsOrDays,
    // Libical gives no time for the first value of a list of the rule's own unit in the first hour (minute,
    // day) it walks, and in the start's own one values that the INTERVAL does not reach from the start: there
    // the values it reaches are given (the note of issue 78, and "nothing invented").
    firstPeriod,
    // Libical's walk of hours loses hours of the day after one whose clock skips an hour its BYHOUR names
    // (02:00 of 30 March 2026 for BYHOUR=2 in Berlin; all of 4 April 1982 in Sofia for BYHOUR=7,9,14,23), and
    // gives some of the day of the change twice: every listed hour of a day that the clock shows is given,
    // once.
    lostHour,
    // A rule that names no date that libical finds (BYWEEKNO=53 with WKST=FR), or whose weeks hold none of
    // its months and days, or whose BYSETPOS picks none of the dates of any year of its weeks, is left out
    // and logged, as the README says.
    noDate,
    // Libical compares a time of a zone with an UNTIL in UTC by reading it with the offset after a change of
    // the clock (the second of two times shown twice, a skipped time with the offset after): a date of a rule
    // of days or longer is compared as the instant RFC 5545 reads.
    untilAsInstant,
    // A start of an hourly rule with a list of hours and an INTERVAL over 1 that the clock skips: libical
    // moves it on by its interval from the written hour and steps its list on from there, giving hours twice
    // or out of the interval's reach from the start. Not compared; the named cases test such starts.
    skippedHourlyList,
    // A start that the clock skips is read with the offset before the change (RFC 5545), and is the first
    // date where its time as written passes the rule's lists; libical's walk may lose it (checking it where
    // the clock shows it), gives times before where the clock shows it (03:46 for 02:48 that shows as
    // 03:48), and for one that the clock skips into the next day goes back before it and counts its hours
    // from the written hour: the walk goes on from where the clock shows the start.
    skippedStart,
    // Libical steps a rule of hours, minutes or seconds of a zone on ICU's clock of the zone (and sets a date
    // of a longer one there), whose rules are older than the system's for some zones (Nuuk, Scoresbysund and
    // Cairo since 2023): not compared where the two differ.
    olderZoneData,
    // The README's rule: a rule of hours, minutes or seconds keeps the minutes and seconds it lists on the
    // hour of a clock that changes by part of an hour (Pyongyang in 2018), where libical's walk goes on from
    // the times it reached (or, on Lord Howe Island, back to them for ever): not compared across such a
    // change.
    partOfAnHour,
    // The README's rule: a rule that would take more than 20,000 steps is left out and logged.
    tooManySteps,
    // RFC 5545 and the README: a start that the clock shows twice is the first of the two, which libical's
    // walk of a rule of hours, minutes or seconds reads as the second; the reader's walk steps on from the
    // first in elapsed time (inElapsedTime).
    startShownTwice,
    // The same for a rule that lists its own unit or a smaller one: not compared (inElapsedTime).
    listFromAStartShownTwice,
    // RFC 5545 and elapsed time: a step of such a rule that reaches the first of two instants at which the
    // clock shows its time, which libical reads as the second where it sets the time again, losing the hour
    // between (and the INTERVAL's place in the hours after); the reader's walk steps on in elapsed time
    // through both, and its COUNT counts each date (inElapsedTime).
    stepsShownTwice,
    // The same for a rule that lists its own unit or a smaller one, where the clock is put back on an hour
    // that it may give, or whose start the clock skips: not compared (acrossATimeShownTwice); the named cases
    // of icalendar_reader_test.cpp test them.
    listAcrossATimeShownTwice,
    // Libical compares a time that the clock shows twice with an UNTIL in UTC between its two instants by
    // reading one of them: that date may be given or not.
    untilBetweenTwo,
    count
};

// Each allowed difference, and in how many cases at most it is allowed at the seeds compared: as many as it
// is found in now, so that a change that moves more cases into one (or out of the comparison) fails.
struct AllowedDifference {
    const char* name;
    int atMost;
};
const std::array<AllowedDifference, static_cast<std::size_t>(Allowed::count)> kAllowed = {{
    {"lists walked in ascending order", 607},
    {"the rule's time kept after a skipped one", 77},
    {"a skipped time moved into the next day (not compared)", 12},
    {"the dates of a rule of weeks", 377},
    {"the months and days of a rule of weeks", 391},
    {"the first period of a list of the rule's unit", 206},
    {"the hours after a skipped hour", 3},
    {"a rule of no date libical finds", 132},
    {"an UNTIL compared as an instant", 4},
    {"a skipped start of a list of hours (not compared)", 7},
    {"a start that the clock skips", 53},
    {"ICU's older zone data (not compared)", 186},
    {"a change by part of an hour (not compared)", 24},
    {"more than 20,000 steps", 23},
    {"a start that the clock shows twice", 53},
    {"a list from a start that the clock shows twice (not compared)", 57},
    {"a step into a time that the clock shows twice", 53},
    {"a list or a skipped start across a time that the clock shows twice (not compared)", 54},
    {"an UNTIL between two instants of a time", 2},
}};

using Tally = std::array<int, static_cast<std::size_t>(Allowed::count)>;

void allow(Tally& tally, Allowed allowed) {
    ++tally[static_cast<std::size_t>(allowed)];
}

// The starts (instants, seconds) that the comparison expects of a case.
struct Expected {
    std::set<double> times;
    std::set<double> unsure; // a start near the UNTIL that either side may hold
    bool noDate = false;     // libical's walk from the start gives none
    bool tooCostly = false;  // walking it to the window takes more steps than an event may: not walked here
};

// An all-day event lasts to the next midnight of the local clock.
bool overlaps(const Case& c, double start) {
    double end = start;
    if (c.how == Written::date) {
        icaltimezone* local = libicalZone(*c.local);
        end = rfcInstant(local, std::floor((start + libicalOffset(local, start)) / kDay) * kDay + kDay);
    }
    return start < c.windowEnd && (end > c.windowStart || start >= c.windowStart);
}

void inOrderOnce(std::vector<icaltimetype>& dates) {
    std::sort(dates.begin(), dates.end(), earlier);
    dates.erase(
        std::unique(dates.begin(), dates.end(),
                    [](const icaltimetype& a, const icaltimetype& b) { return icaltime_compare(a, b) == 0; }),
        dates.end());
}

bool sameDates(const std::vector<icaltimetype>& a, const std::vector<icaltimetype>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const icaltimetype& x, const icaltimetype& y) { return icaltime_compare(x, y) == 0; });
}

// What libical's walk gives in a case's window, made what RFC 5545 and the README ask where a named
// difference allows it, step by step.
class Reference {
public:
    // Nothing where the case is not compared.
    static std::optional<Expected> of(const Case& c, Tally& tally) {
        Reference reference(c, tally);
        if (reference.walkedTooFar()) {
            Expected expected;
            expected.tooCostly = true;
            return expected;
        }
        if (!reference.comparable())
            return std::nullopt;
        if (reference.startShownTwice_) {
            if (reference.listsItsTimes()) {
                allow(tally, Allowed::listFromAStartShownTwice);
                return std::nullopt;
            }
            allow(tally, Allowed::startShownTwice);
            return reference.inElapsedTime();
        }
        switch (reference.acrossATimeShownTwice()) {
        case Across::no:
            break;
        case Across::inElapsedTime:
            allow(tally, Allowed::stepsShownTwice);
            return reference.inElapsedTime();
        case Across::notCompared:
            allow(tally, Allowed::listAcrossATimeShownTwice);
            return std::nullopt;
        }
        if (!reference.walk() || !reference.keepTheStartsTime())
            return std::nullopt;
        if (!reference.keepTheWeeks())
            return std::nullopt;
        if (!reference.giveTheFirstPeriod())
            return std::nullopt;
        reference.giveTheDaysAfterASkippedHour();
        reference.readTheSkippedStart();
        return reference.inTheWindow();
    }

private:
    Reference(const Case& c, Tally& tally)
        : c_(c), tally_(tally), rule_(icalrecurrencetype_from_string(c.rule.c_str())), written_(rule_),
          zone_(c.readIn()), ofTimes_(rule_.freq < ICAL_DAILY_RECURRENCE), start_(c.start) {
        if (c.inAZone())
            start_.zone = zone_;
        else if (c.how == Written::utc)
            start_.zone = icaltimezone_get_utc_timezone();
        // A list is a set: libical gives a period's times in the order the rule lists them.
        const auto inOrder = [this](auto& list) {
            if (!std::is_sorted(list, list + sizeOf(list))) {
                std::sort(list, list + sizeOf(list));
                allow(tally_, Allowed::listOrder);
            }
        };
        inOrder(rule_.by_second);
        inOrder(rule_.by_minute);
        inOrder(rule_.by_hour);
        // The README: a yearly rule of weeks that names no day is on the start's weekday.
        if (rule_.freq == ICAL_YEARLY_RECURRENCE && sizeOf(rule_.by_week_no) != 0 &&
            sizeOf(rule_.by_day) + sizeOf(rule_.by_month_day) + sizeOf(rule_.by_year_day) == 0)
            rule_.by_day[0] = static_cast<short>(icaltime_day_of_week(start_));
        startInstant_ = rfcInstant(start_.is_date != 0 ? libicalZone(*c.local) : zone_, clockOf(start_));
        // Where the clock shows the start: the same, but for a start that the clock skips; one that it skips
        // into the next day is walked from there.
        skippedStart_ = c.inAZone() && start_.is_date == 0 && instantsShowing(zone_, clockOf(start_)).empty();
        shownStart_ = start_;
        if (skippedStart_) {
            shownStart_ = timeOfClock(startInstant_ + libicalOffset(zone_, startInstant_));
            shownStart_.zone = zone_;
            if (ofTimes_ && shownStart_.day != start_.day)
                start_ = shownStart_;
        }
        // Libical moves a start of an hourly rule whose hour the clock skips on by its interval from the
        // written hour (02:59 to 04:59 every other hour), and so does the reader.
        movedStart_ = skippedStart_ && rule_.freq == ICAL_HOURLY_RECURRENCE && rule_.interval > 1 &&
                      (shownStart_.hour - c.start.hour) % rule_.interval != 0;
        startShownTwice_ = ofTimes_ && c.inAZone() && instantsShowing(zone_, clockOf(c.start)).size() == 2;
    }

    // Seconds of the rule's unit, and of its step.
    double unit() const {
        return rule_.freq == ICAL_HOURLY_RECURRENCE ? kHour : rule_.freq == ICAL_MINUTELY_RECURRENCE ? 60 : 1;
    }
    double step() const { return unit() * std::max<short>(rule_.interval, 1); }
    // The instant at which libical's walk stands where it sets a time of the zone's clock: the second of two
    // instants at which the clock shows it, and a time that the clock skips with the offset before the
    // change.
    double setAt(double clock) const {
        const std::vector<double> shown = instantsShowing(zone_, clock);
        return shown.empty() ? rfcInstant(zone_, clock) : shown.back();
    }
    bool atAFirstOfTwo(double instant) const {
        const std::vector<double> shown = instantsShowing(zone_, instant + libicalOffset(zone_, instant));
        return shown.size() == 2 && shown.front() == instant;
    }
    // The value of each unit below the rule's own that its dates take first: its list's first, else the
    // start's.
    int firstSecond() const { return sizeOf(rule_.by_second) != 0 ? rule_.by_second[0] : shownStart_.second; }
    int firstMinute() const { return sizeOf(rule_.by_minute) != 0 ? rule_.by_minute[0] : shownStart_.minute; }
    // Whether a time is the first of its period that the rule's lists of its own unit and smaller ones give:
    // where libical's walk adds to the time it stood at, rather than setting a listed value.
    bool firstOfItsPeriod(const icaltimetype& time) const {
        const std::vector<int> own = ownList(rule_);
        if (!own.empty() && ownValue(rule_, time) != own.front())
            return false;
        return (rule_.freq == ICAL_SECONDLY_RECURRENCE || time.second == firstSecond()) &&
               (rule_.freq != ICAL_HOURLY_RECURRENCE || time.minute == firstMinute());
    }

    // Where libical's walk of a rule of hours, minutes or seconds begins: the start's own value of the rule's
    // unit as written, the first value of the lists of the others, else the start's where the clock shows it.
    icaltimetype beginning() const {
        icaltimetype begin = start_;
        begin.second = rule_.freq == ICAL_SECONDLY_RECURRENCE ? start_.second : firstSecond();
        begin.minute = rule_.freq == ICAL_HOURLY_RECURRENCE     ? firstMinute()
                       : rule_.freq == ICAL_MINUTELY_RECURRENCE ? start_.minute
                       : sizeOf(rule_.by_minute) != 0           ? rule_.by_minute[0]
                                                                : shownStart_.minute;
        if (rule_.freq != ICAL_HOURLY_RECURRENCE)
            begin.hour = sizeOf(rule_.by_hour) != 0 ? rule_.by_hour[0] : shownStart_.hour;
        return begin;
    }

    // The instants at which libical's walk of a rule without a list of its own unit stands after each step
    // of its interval, from where it begins up to a day past the window: each is the last set (read as the
    // second of two where the clock shows it twice) and the interval added in elapsed time.
    const std::vector<double>& stepsOfTheWalk() {
        if (!steps_.empty())
            return steps_;
        double at = setAt(clockOf(beginning()));
        if (movedStart_) {
            const int interval = std::max<short>(rule_.interval, 1);
            at += (interval - std::abs(shownStart_.hour - start_.hour) % interval) * kHour;
        }
        for (int taken = 0; taken < 400000 && at < c_.windowEnd + kDay; ++taken) {
            steps_.push_back(at);
            at = setAt(at + libicalOffset(zone_, at)) + step();
        }
        return steps_;
    }

    // The instant at which libical's walk gives a date of a rule of hours, minutes or seconds in a zone; none
    // where the comparison cannot tell. A time that the clock shows twice is the second of the two where the
    // walk set it (libical reads a time it sets so), else the one its step in elapsed time reached: for a
    // rule without a list of its own unit each step of its interval, for one with such a list a day of
    // hours (which keeps the time of day, and so reaches the first), an hour of minutes or a minute of
    // seconds, which reach the first of the two only from a time that is not itself the first of two.
    std::optional<double> reachedAt(const icaltimetype& date) {
        const double clock = clockOf(date);
        const std::vector<double> shown = instantsShowing(zone_, clock);
        if (shown.size() < 2)
            return shown.empty() ? rfcInstant(zone_, clock) : shown.front();
        if (!firstOfItsPeriod(date) || icaltime_compare(date, libicalsFirst_) == 0)
            return shown.back();
        if (ownList(rule_).empty()) {
            for (double at : stepsOfTheWalk())
                if (at + libicalOffset(zone_, at) == clock)
                    return at;
            return std::nullopt;
        }
        if (rule_.freq == ICAL_HOURLY_RECURRENCE)
            return shown.front();
        const double added = rule_.freq == ICAL_MINUTELY_RECURRENCE ? kHour : 60;
        const bool fromFirst = !atAFirstOfTwo(shown.front() - added);
        const bool fromSecond = !atAFirstOfTwo(shown.back() - added);
        if (fromFirst == fromSecond)
            return std::nullopt;
        return fromFirst ? shown.front() : shown.back();
    }

    // Whether the lists of the rule's own unit or smaller ones are stepped through, rather than its interval.
    bool listsItsTimes() const {
        return !ownList(rule_).empty() ||
               (rule_.freq != ICAL_SECONDLY_RECURRENCE && sizeOf(rule_.by_second) != 0) ||
               (rule_.freq == ICAL_HOURLY_RECURRENCE && sizeOf(rule_.by_minute) != 0);
    }

    // Whether the walk of a rule of hours, minutes or seconds of a zone, stepping in elapsed time from where
    // it begins, reaches the first of two instants at which the clock shows a time before the window's end,
    // where libical's walk goes on from the second. A rule that lists its times is not compared where the
    // clock is put back on an hour that its BYHOUR names (or it names none), nor is one whose start the clock
    // skips where its steps reach such a time.
    enum class Across { no, inElapsedTime, notCompared };
    Across acrossATimeShownTwice() const {
        if (!ofTimes_ || !c_.inAZone())
            return Across::no;
        icaltimezone* libical = libicalZone(*c_.zone);
        const std::vector<double>& changes = changesOf(*c_.zone);
        const std::vector<double> shown = instantsShowing(zone_, clockOf(beginning()));
        const double begin = shown.empty() ? rfcInstant(zone_, clockOf(beginning())) : shown.front();
        bool listedHourShownTwice = false;
        bool reached = false;
        for (auto change = std::lower_bound(changes.begin(), changes.end(), std::min(begin, startInstant_));
             change != changes.end() && *change < c_.windowEnd + kDay; ++change) {
            const double after = libicalOffset(libical, *change);
            const double by = libicalOffset(libical, *change - 1) - after;
            if (by <= 0)
                continue;
            for (double clock = *change + after; clock < *change + after + by; clock += kHour)
                listedHourShownTwice = listedHourShownTwice || holds(rule_.by_hour, timeOfClock(clock).hour);
            const double at = begin + std::ceil((*change - by - begin) / step()) * step();
            reached = reached || (at < *change && at < c_.windowEnd);
        }
        if ((listsItsTimes() && listedHourShownTwice) || (skippedStart_ && reached))
            return Across::notCompared;
        return reached && !listsItsTimes() ? Across::inElapsedTime : Across::no;
    }

    // A start that the clock shows twice is the first of the two, and a rule of hours, minutes or seconds
    // steps on from where it begins (the start, or the first of its lists of larger units) in elapsed time,
    // through both passes of each time that the clock shows twice: the dates from the start on are so many
    // elapsed intervals apart (where libical reads a time it sets there as the second and steps from there).
    // A rule listing its own unit or a smaller one is not compared so: the named cases of
    // icalendar_reader_test.cpp test it.
    Expected inElapsedTime() const {
        Expected expected;
        const bool until = !icaltime_is_null_time(written_.until);
        const double start = startInstant_;
        const std::vector<double> begin = instantsShowing(zone_, clockOf(beginning()));
        double at = begin.empty() ? rfcInstant(zone_, clockOf(beginning())) : begin.front();
        int given = 0;
        for (int taken = 0; taken < 400000 && at < c_.windowEnd; ++taken) {
            const double clock = at + libicalOffset(zone_, at);
            if (at >= start && passesLarger(rule_, timeOfClock(clock))) {
                if (written_.count > 0 && given == written_.count)
                    break;
                ++given;
                const std::vector<double> shown = instantsShowing(zone_, clock);
                // Libical compares a time of the clock with the UNTIL, which may read either instant.
                if (until && shown.size() == 2 && shown.front() <= clockOf(written_.until) &&
                    shown.back() > clockOf(written_.until))
                    expected.unsure.insert(at);
                else if (until && at > clockOf(written_.until))
                    break;
                else if (overlaps(c_, at))
                    expected.times.insert(at);
            }
            at += step();
        }
        return expected;
    }

    // Whether a rule of hours, minutes or seconds without lists takes more steps than an event may: one for
    // each of its intervals at least, from its start (with a COUNT, which it is walked from) or the window's,
    // to the window's end or its COUNT's.
    bool walkedTooFar() const {
        if (!ofTimes_ ||
            sizeOf(rule_.by_second) + sizeOf(rule_.by_minute) + sizeOf(rule_.by_hour) + sizeOf(rule_.by_day) +
                    sizeOf(rule_.by_month_day) !=
                0 ||
            !icaltime_is_null_time(rule_.until))
            return false;
        const double unit = rule_.freq == ICAL_HOURLY_RECURRENCE     ? kHour
                            : rule_.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                     : 1;
        const double step = unit * std::max<short>(rule_.interval, 1);
        const double begin = rule_.count > 0 ? startInstant_ : std::max(startInstant_, c_.windowStart);
        const double end =
            rule_.count > 0 ? std::min(c_.windowEnd, startInstant_ + rule_.count * step) : c_.windowEnd;
        return end >= c_.windowStart - kHour &&
               (end - begin) / step > static_cast<double>(ReadLimits{}.maximumStepsPerEvent);
    }

    bool comparable() {
        if (!c_.inAZone())
            return true;
        if (!icuAgrees(zone_, (ofTimes_ ? std::min(startInstant_, c_.windowStart) : c_.windowStart) - kDay,
                       c_.windowEnd + kDay)) {
            allow(tally_, Allowed::olderZoneData);
            return false;
        }
        if (movedStart_ && sizeOf(rule_.by_hour) != 0) {
            allow(tally_, Allowed::skippedHourlyList);
            return false;
        }
        if (!ofTimes_)
            return true;
        icaltimezone* libical = libicalZone(*c_.zone);
        const std::vector<double>& changes = changesOf(*c_.zone);
        for (auto change = std::lower_bound(changes.begin(), changes.end(), startInstant_ - kDay);
             change != changes.end() && *change < c_.windowEnd + kDay; ++change)
            if (std::fmod(libicalOffset(libical, *change) - libicalOffset(libical, *change - 1), kHour) !=
                0) {
                allow(tally_, Allowed::partOfAnHour);
                return false;
            }
        return true;
    }

    // Libical's dates, to the window's end on the start's clock and past it by what it may give out of order.
    bool walk() {
        const bool weeks = sizeOf(rule_.by_week_no) != 0;
        const double margin = weeks ? 10 * kDay : ofTimes_ ? 2 * kHour : 2 * kDay;
        const double end = c_.windowEnd +
                           libicalOffset(start_.is_date != 0 ? libicalZone(*c_.local) : zone_, c_.windowEnd) +
                           margin;
        walkedTo_ = end;
        // Libical's walk of a rule of weeks whose positions pick among its dates is not looked at: its
        // positions count days of other weeks, and where they pick none it looks for a date until the year
        // 20000; nor is it of one with months or days (keepTheWeeks).
        if (pickedHere() && (sizeOf(rule_.by_set_pos) != 0 || withMonthsOrDays()))
            return true;
        // A rule of times gives its dates in order: those past its COUNT (and the few that the steps below
        // may add or remove) are not looked at.
        const std::size_t enough =
            ofTimes_ && rule_.count > 0 ? static_cast<std::size_t>(rule_.count) + 1000 : SIZE_MAX;
        std::optional<std::vector<icaltimetype>> walked = libicalsDates(rule_, start_, end, 300000, enough);
        if (!walked)
            return false;
        dates_ = std::move(*walked);
        noDate_ = dates_.empty();
        if (!dates_.empty())
            libicalsFirst_ = dates_.front();
        return true;
    }

    // A rule of days or longer takes the hour, minute and second that it lists none of from its start.
    bool keepTheStartsTime() {
        if (ofTimes_ || start_.is_date != 0)
            return true;
        const std::vector<int> hours =
            sizeOf(rule_.by_hour) != 0 ? valuesOf(rule_.by_hour) : std::vector<int>{start_.hour};
        for (icaltimetype& date : dates_) {
            if (std::find(hours.begin(), hours.end(), date.hour) == hours.end() &&
                date.hour < hours.front()) {
                allow(tally_, Allowed::movedIntoTheNextDay);
                return false;
            }
            const icaltimetype given = date;
            if (sizeOf(rule_.by_hour) == 0)
                date.hour = start_.hour;
            if (sizeOf(rule_.by_minute) == 0)
                date.minute = start_.minute;
            if (sizeOf(rule_.by_second) == 0)
                date.second = start_.second;
            if (icaltime_compare(date, given) != 0)
                allow(tally_, Allowed::keptHour);
        }
        return true;
    }

    // The dates of the rule's weeks: of libical's walk of its weekdays (or of every day, where it names
    // none) in every year where its weekdays have no positions (libical's own walk of weeks loses some,
    // gives others, counts positions among days of other weeks, and refuses or loses the days of weeks with
    // months and days), else of libical's walk of the rule; those in its weeks, on its weekdays, months and
    // days. BYSETPOS picks among the dates of each year of weeks that these give (RFC 5545: the set of a
    // yearly rule is its year's), each time of each day, all of them, before the start too: the days are
    // walked from the first day of the start's year of weeks to the last of the one that holds the walk's
    // end, and given the start's time of day where the rule lists none of its units.
    // Whether the rule is of weeks whose weekdays have no positions (which RFC 5545 does not allow with
    // weeks).
    bool pickedHere() const {
        if (sizeOf(rule_.by_week_no) == 0)
            return false;
        for (std::size_t i = 0; i < sizeOf(rule_.by_day); ++i)
            if (icalrecurrencetype_day_position(rule_.by_day[i]) != 0)
                return false;
        return true;
    }
    bool withMonthsOrDays() const {
        return sizeOf(rule_.by_month) + sizeOf(rule_.by_month_day) + sizeOf(rule_.by_year_day) != 0;
    }

    bool keepTheWeeks() {
        if (sizeOf(rule_.by_week_no) == 0)
            return true;
        std::vector<icaltimetype> days = dates_;
        const bool pickedHere = this->pickedHere();
        const bool picked = pickedHere && sizeOf(rule_.by_set_pos) != 0;
        const int weekStart = weekStartOf(rule_);
        if (pickedHere) {
            icalrecurrencetype weekdays = rule_;
            weekdays.by_week_no[0] = ICAL_RECURRENCE_ARRAY_MAX;
            weekdays.by_set_pos[0] = ICAL_RECURRENCE_ARRAY_MAX;
            weekdays.by_month[0] = ICAL_RECURRENCE_ARRAY_MAX;
            weekdays.by_month_day[0] = ICAL_RECURRENCE_ARRAY_MAX;
            weekdays.by_year_day[0] = ICAL_RECURRENCE_ARRAY_MAX;
            weekdays.interval = 1;
            if (sizeOf(weekdays.by_day) == 0)
                for (short weekday = ICAL_SUNDAY_WEEKDAY; weekday <= ICAL_SATURDAY_WEEKDAY; ++weekday) {
                    weekdays.by_day[weekday - 1] = weekday;
                    weekdays.by_day[weekday] = ICAL_RECURRENCE_ARRAY_MAX;
                }
            icaltimetype from = start_;
            double to = walkedTo_;
            if (picked) {
                from = timeOfClock(static_cast<double>(weekOneOf(yearOfWeeks(weekStart, start_), weekStart)) *
                                   kDay);
                from.zone = start_.zone;
                from.is_date = start_.is_date;
                to = static_cast<double>(
                         weekOneOf(yearOfWeeks(weekStart, timeOfClock(walkedTo_)) + 1, weekStart)) *
                     kDay;
            }
            std::optional<std::vector<icaltimetype>> walked = libicalsDates(weekdays, from, to, 300000);
            if (!walked)
                return false;
            days = std::move(*walked);
            if (start_.is_date == 0)
                for (icaltimetype& day : days) {
                    day.hour = sizeOf(rule_.by_hour) != 0 ? day.hour : start_.hour;
                    day.minute = sizeOf(rule_.by_minute) != 0 ? day.minute : start_.minute;
                    day.second = sizeOf(rule_.by_second) != 0 ? day.second : start_.second;
                }
        }
        std::vector<icaltimetype> kept;
        for (const icaltimetype& date : days)
            if (inItsWeeks(rule_, start_, date))
                kept.push_back(date);
        inOrderOnce(kept);
        if (picked) {
            // The dates of each year of weeks, in order, and those that its positions pick.
            std::map<int, std::vector<icaltimetype>> ofTheYear;
            for (const icaltimetype& date : kept)
                ofTheYear[yearOfWeeks(weekStart, date)].push_back(date);
            std::vector<icaltimetype> pickedDates;
            for (const auto& [year, ofIts] : ofTheYear)
                for (std::size_t i = 0; i < sizeOf(rule_.by_set_pos); ++i) {
                    const long size = static_cast<long>(ofIts.size());
                    const long index =
                        rule_.by_set_pos[i] > 0 ? rule_.by_set_pos[i] - 1 : size + rule_.by_set_pos[i];
                    if (index >= 0 && index < size)
                        pickedDates.push_back(ofIts[static_cast<std::size_t>(index)]);
                }
            inOrderOnce(pickedDates);
            kept = pickedDates;
        }
        std::erase_if(kept, [&](const icaltimetype& date) { return icaltime_compare(date, start_) < 0; });
        if (picked || (pickedHere && withMonthsOrDays()))
            noDate_ = kept.empty();
        if (pickedHere && withMonthsOrDays())
            allow(tally_, Allowed::weeksWithMonthsOrDays);
        else if (picked || !sameDates(kept, dates_))
            allow(tally_, Allowed::weeks);
        dates_ = kept;
        return true;
    }

    // The first hour (minute, day) that libical walks of a rule listing its own unit; nothing where it is not
    // compared.
    bool giveTheFirstPeriod() {
        if (!ofTimes_ || ownList(rule_).empty() || movedStart_)
            return true;
        // Where libical's walk begins: the start's own value of the rule's unit, and the first value of each
        // list of a larger one; the start's own hour (minute, day) is where the clock shows it.
        icaltimetype begin = shownStart_;
        if (rule_.freq != ICAL_HOURLY_RECURRENCE && sizeOf(rule_.by_hour) != 0)
            begin.hour = rule_.by_hour[0];
        if (rule_.freq == ICAL_SECONDLY_RECURRENCE && sizeOf(rule_.by_minute) != 0 &&
            (begin.hour == shownStart_.hour || sizeOf(rule_.by_hour) == 0))
            begin.minute = rule_.by_minute[0];
        const bool ownPeriod = samePeriod(rule_, begin, shownStart_) || earlier(begin, shownStart_);
        const icaltimetype& period = ownPeriod ? shownStart_ : begin;
        std::vector<icaltimetype> given;
        std::vector<icaltimetype> libicals;
        for (const icaltimetype& date : dates_)
            (samePeriod(rule_, date, period) || (skippedStart_ && samePeriod(rule_, date, c_.start))
                 ? libicals
                 : given)
                .push_back(date);
        std::vector<icaltimetype> times =
            ownPeriod ? timesOfPeriod(rule_, shownStart_, shownStart_, ownValue(rule_, shownStart_))
                      : timesOfPeriod(rule_, begin, shownStart_, {});
        times.erase(std::remove_if(times.begin(), times.end(),
                                   [&](const icaltimetype& time) { return earlier(time, shownStart_); }),
                    times.end());
        for (icaltimetype& time : times)
            time.zone = start_.zone;
        if (!sameDates(times, libicals))
            allow(tally_, Allowed::firstPeriod);
        given.insert(given.end(), times.begin(), times.end());
        inOrderOnce(given);
        dates_ = given;
        return true;
    }

    // Every listed time of the day after one on which the clock skips a listed time.
    void giveTheDaysAfterASkippedHour() {
        if (rule_.freq != ICAL_HOURLY_RECURRENCE || sizeOf(rule_.by_hour) == 0 || !c_.inAZone())
            return;
        icaltimezone* libical = libicalZone(*c_.zone);
        const std::vector<double>& changes = changesOf(*c_.zone);
        const std::vector<icaltimetype> walked = dates_;
        const std::vector<int> minutes =
            sizeOf(rule_.by_minute) != 0 ? valuesOf(rule_.by_minute) : std::vector<int>{start_.minute};
        for (auto change = std::lower_bound(changes.begin(), changes.end(), startInstant_ - kDay);
             change != changes.end() && *change < c_.windowEnd + kDay; ++change) {
            const double from = *change + libicalOffset(libical, *change - 1); // the clock skips from here
            const double to = *change + libicalOffset(libical, *change);
            bool skipsOne = false;
            for (int hour : valuesOf(rule_.by_hour))
                for (int minute : minutes) {
                    icaltimetype listed = timeOfClock(from);
                    listed.hour = hour;
                    listed.minute = minute;
                    listed.second = start_.second;
                    skipsOne = skipsOne || (clockOf(listed) >= from && clockOf(listed) < to);
                }
            if (!skipsOne)
                continue;
            icaltimetype next = timeOfClock(from + kDay);
            next.zone = start_.zone;
            for (const icaltimetype& time : timesOfPeriod(rule_, next, start_, {}))
                if (!earlier(time, shownStart_))
                    dates_.push_back(time);
        }
        inOrderOnce(dates_);
        if (!sameDates(dates_, walked))
            allow(tally_, Allowed::lostHour);
    }

    // A start whose time as written passes the rule's lists is its first date (02:48 for BYHOUR=2 where the
    // clock goes from 02:00 to 03:00), which libical, checking it where the clock shows it, may lose. The
    // other times libical gives in the hour that the clock skips on the start's day, as written, are where
    // the clock shows them if the rule's lists name that time too, and none is before the start.
    void readTheSkippedStart() {
        if (!skippedStart_)
            return;
        const double writtenStart = clockOf(c_.start);
        const std::vector<int> own = ownList(rule_);
        // Libical's walk begins at the first value of each list of another unit than the rule's own.
        const auto beginsThere = [&](const std::vector<int>& values, int value,
                                     icalrecurrencetype_frequency of) {
            return rule_.freq == of || values.empty() || values.front() == value;
        };
        const bool startPasses =
            ofTimes_ && start_.day == c_.start.day &&
            (own.empty() || std::find(own.begin(), own.end(), ownValue(rule_, c_.start)) != own.end()) &&
            passesLarger(rule_, c_.start) &&
            beginsThere(valuesOf(rule_.by_second), c_.start.second, ICAL_SECONDLY_RECURRENCE) &&
            beginsThere(valuesOf(rule_.by_minute), c_.start.minute, ICAL_MINUTELY_RECURRENCE) &&
            beginsThere(valuesOf(rule_.by_hour), c_.start.hour, ICAL_HOURLY_RECURRENCE);
        std::vector<icaltimetype> kept;
        if (startPasses)
            kept.push_back(shownStart_);
        for (icaltimetype date : dates_) {
            const double instant = rfcInstant(zone_, clockOf(date));
            const bool isStart = clockOf(date) == writtenStart;
            if (instant < startInstant_ || (isStart && startPasses))
                continue;
            if (instantsShowing(zone_, clockOf(date)).empty()) {
                icaltimetype shown = timeOfClock(instant + libicalOffset(zone_, instant));
                shown.zone = zone_;
                if (ofTimes_ && !isStart && !passesLarger(rule_, shown))
                    continue;
                date = shown;
            }
            kept.push_back(date);
        }
        inOrderOnce(kept);
        if (!sameDates(kept, dates_) || start_.day != c_.start.day)
            allow(tally_, Allowed::skippedStart);
        dates_ = kept;
    }

    // The dates up to the rule's COUNT and UNTIL that overlap the window. Libical compares a time without a
    // zone with an UNTIL in UTC by their clocks, and one that the clock shows twice as the second of the two:
    // where the two are on either side of the UNTIL, either may be given.
    std::optional<Expected> inTheWindow() {
        Expected expected;
        expected.noDate = noDate_;
        const bool zonedTimes = ofTimes_ && c_.inAZone();
        if (written_.count > 0 && dates_.size() > static_cast<std::size_t>(written_.count))
            dates_.resize(static_cast<std::size_t>(written_.count));
        const bool until = !icaltime_is_null_time(written_.until);
        for (const icaltimetype& date : dates_) {
            const double clock = clockOf(date);
            std::vector<double> instants = instantsShowing(zone_, clock);
            if (until && icaltime_compare(date, written_.until) > 0) {
                if (zonedTimes && instants.size() == 2 && icaltime_is_utc(written_.until) &&
                    instants.front() <= clockOf(written_.until))
                    expected.unsure.insert(instants.begin(), instants.end());
                if (ofTimes_ || !c_.inAZone() || !icaltime_is_utc(written_.until) ||
                    rfcInstant(zone_, clock) > clockOf(written_.until))
                    continue;
                allow(tally_, Allowed::untilAsInstant);
            } else if (until && !ofTimes_ && c_.inAZone() && icaltime_is_utc(written_.until) &&
                       rfcInstant(zone_, clock) > clockOf(written_.until)) {
                allow(tally_, Allowed::untilAsInstant);
                continue;
            }
            const std::optional<double> instant =
                zonedTimes ? reachedAt(date)
                           : rfcInstant(date.is_date != 0 ? libicalZone(*c_.local) : zone_, clock);
            if (!instant) {
                ADD_FAILURE() << c_.describe() << "\n  no step of libical's walk reaches " << written(date);
                return std::nullopt;
            }
            if (overlaps(c_, *instant))
                expected.times.insert(*instant);
        }
        return expected;
    }

    const Case& c_;
    Tally& tally_;
    icalrecurrencetype rule_;    // its lists in ascending order
    icalrecurrencetype written_; // as written
    icaltimezone* zone_;
    bool ofTimes_;
    icaltimetype start_; // where libical's walk begins
    double startInstant_ = 0;
    bool skippedStart_ = false;
    icaltimetype shownStart_{};
    bool movedStart_ = false;
    bool startShownTwice_ = false;
    double walkedTo_ = 0;          // libical's walks end there, a time of the start's clock
    icaltimetype libicalsFirst_{}; // the first date of libical's walk, where it stands before any step
    std::vector<double> steps_;    // stepsOfTheWalk
    std::vector<icaltimetype> dates_;
    bool noDate_ = false;
};

// The rule without its COUNT and UNTIL.
std::string withoutItsEnd(const std::string& rule) {
    std::string kept;
    for (std::size_t from = 0; from < rule.size();) {
        const std::size_t end = std::min(rule.find(';', from), rule.size());
        const std::string part = rule.substr(from, end - from);
        if (part.rfind("COUNT=", 0) != 0 && part.rfind("UNTIL=", 0) != 0)
            kept += (kept.empty() ? "" : ";") + part;
        from = end + 1;
    }
    return kept;
}

// The case ending at an UNTIL on one of the dates of libical's walk in its window (or up to two hours before
// it): in UTC for a time of a zone or of UTC, the instant RFC 5545 reads; for a floating time its clock, in
// UTC as exporters write it or without a zone; a date for a date. Nothing where libical gives none there.
std::optional<Case> untilOnADate(Random& random, Case c) {
    c.rule = withoutItsEnd(c.rule);
    c.further = "an UNTIL on a date";
    const icalrecurrencetype rule = icalrecurrencetype_from_string(c.rule.c_str());
    icaltimezone* zone = c.readIn();
    icaltimetype start = c.start;
    if (c.inAZone())
        start.zone = zone;
    else if (c.how == Written::utc)
        start.zone = icaltimezone_get_utc_timezone();
    icaltimezone* readIn = c.how == Written::date ? libicalZone(*c.local) : zone;
    const std::optional<std::vector<icaltimetype>> walked =
        libicalsDates(rule, start, c.windowEnd + libicalOffset(readIn, c.windowEnd) + 2 * kHour, 20000);
    if (!walked)
        return std::nullopt;
    std::vector<icaltimetype> near;
    for (const icaltimetype& date : *walked)
        if (const double at = rfcInstant(readIn, clockOf(date));
            at >= c.windowStart - 2 * kHour && at < c.windowEnd)
            near.push_back(date);
    if (near.empty())
        return std::nullopt;
    const icaltimetype last = near[static_cast<std::size_t>(random.below(static_cast<int>(near.size())))];
    switch (c.how) {
    case Written::utc:
    case Written::zoned:
    case Written::fileZone:
        c.rule += ";UNTIL=" + written(timeOfClock(rfcInstant(zone, clockOf(last)))) + "Z";
        break;
    case Written::floating:
        c.rule += ";UNTIL=" + written(timeOfClock(clockOf(last))) + (random.chance(50) ? "Z" : "");
        break;
    case Written::date:
        c.rule += ";UNTIL=" + written(last);
        break;
    }
    return c;
}

// A rule of hours, minutes or seconds whose COUNT ends it within the steps that an event may take, read in a
// window (of more steps than that from its start, for seconds and minutes) that holds its last date, ends
// before it or begins after it. Nothing for a date or Lord Howe Island.
std::optional<Case> countedWithinTheBound(Random& random, Case c) {
    if (c.how == Written::date || c.zone->tzid == std::string_view(kLordHowe))
        return std::nullopt;
    c.further = "a COUNT that ends it within the bound";
    double step = 1;
    double length = 8 * kHour;
    switch (random.below(5)) {
    case 0:
    case 1: {
        const int interval = random.pick(std::vector<int>{1, 1, 5, 30});
        c.rule = "FREQ=SECONDLY;INTERVAL=" + std::to_string(interval);
        step = interval;
        break;
    }
    case 2:
    case 3:
        length = 16 * kDay;
        if (random.chance(30)) {
            c.rule = "FREQ=MINUTELY;BYSECOND=0,30";
            step = 30;
        } else {
            const int interval = random.pick(std::vector<int>{1, 1, 2, 15});
            c.rule = "FREQ=MINUTELY;INTERVAL=" + std::to_string(interval);
            step = 60.0 * interval;
        }
        break;
    default:
        length = 7 * kDay;
        if (random.chance(30)) {
            c.rule = "FREQ=HOURLY;BYMINUTE=0,30";
            step = 1800;
        } else {
            const int interval = random.pick(std::vector<int>{1, 2});
            c.rule = "FREQ=HOURLY;INTERVAL=" + std::to_string(interval);
            step = kHour * interval;
        }
        break;
    }
    const int count = random.chance(95) ? random.between(1, 2000) : random.between(2001, 8000);
    c.rule += ";COUNT=" + std::to_string(count);
    // Where the last date falls: from half a window before the window to half a window after it.
    const double lastAt = c.windowStart + random.between(-50, 150) * length / 100;
    double startInstant = lastAt - (count - 1) * step;
    if (step >= 60)
        startInstant = std::floor(startInstant / 60) * 60;
    c.windowEnd = c.windowStart + length;
    c.start = timeOfClock(startInstant + libicalOffset(c.readIn(), startInstant));
    return c;
}

// Ends a yearly rule of a case by a COUNT of a few dates or an UNTIL around its window, or not at all.
void endAYearlyRule(Random& random, Case& c) {
    const int end = random.below(100);
    if (end < 20) {
        c.rule += ";COUNT=" + std::to_string(random.between(1, 12));
    } else if (end < 40) {
        icaltimetype until = timeOfClock(c.windowStart + random.between(-10, 40) * kDay);
        if (c.how == Written::date)
            until.is_date = 1;
        c.rule += ";UNTIL=" + written(until) + (c.how == Written::date ? "" : "Z");
    }
}

// A yearly rule of weeks on weekdays whose BYSETPOS picks among the days of each year of weeks, for weeks
// from any day of the week, started and read around a New Year or anywhere in 2019-2026.
Case weeksByPosition(Random& random, Case c) {
    c.further = "weeks picked by position";
    const std::vector<std::string> weeks = {"1", "-1", "53", "1,-1", "52,1", "-2,53,1", "10,30"};
    const int weekdays = random.between(1, 5);
    // Mostly positions among a week's weekdays, which every year of weeks but one without a 53rd has.
    const int furthest = random.chance(90) ? weekdays : weekdays + 3;
    c.rule = "FREQ=YEARLY;BYWEEKNO=" + random.pick(weeks) + ";BYDAY=" + weekdayList(random, weekdays) +
             ";WKST=" + kWeekdays[random.below(7)] +
             ";BYSETPOS=" + valueList(random, std::min(furthest, random.between(1, 2)), 1, furthest, true);
    if (random.chance(20))
        c.rule += ";INTERVAL=2";
    if (random.chance(15))
        c.rule += ";BYHOUR=" + valueList(random, random.between(1, 2), 0, 23);
    icaltimetype start = icaltime_null_time();
    start.year = random.pick(std::vector<int>{2015, 2019, 2020, 2025, 2026});
    start.month = 12;
    start.day = random.between(20, 31);
    if (random.chance(30)) {
        start.year = random.between(2019, 2026);
        start.month = random.between(1, 12);
        start.day = random.between(1, 28);
    }
    start.hour = random.between(0, 23);
    start.minute = random.chance(50) ? 0 : 30;
    icaltimetype newYear = icaltime_null_time();
    newYear.year = start.year + (random.chance(70) ? 1 : random.between(2, 3));
    newYear.month = 1;
    newYear.day = 1;
    c.windowStart = clockOf(newYear) - random.below(12 * 24) * kHour;
    c.windowEnd = c.windowStart + random.pick(std::vector<double>{2 * kDay, 7 * kDay, 40 * kDay});
    c.start = start;
    if (c.how == Written::date) {
        c.start.is_date = 1;
        c.start.hour = c.start.minute = 0;
    }
    endAYearlyRule(random, c);
    return c;
}

// A yearly rule of weeks for weeks from any day of the week with the other parts that RFC 5545 allows beside
// them: months, days of the month and of the year (from either end), weekdays or none, times of day and
// positions, around the New Year mostly, whose weeks may hold days of two years.
Case weeksWithTheirParts(Random& random, Case c) {
    c = weeksByPosition(random, c);
    c.further = "weeks with months or days";
    // Weeks around the New Year mostly, with months and days that such weeks hold (and now and then others),
    // or two weeks of spring and summer with theirs.
    const bool spring = random.chance(15);
    const std::vector<std::string> weeks = {"1", "-1", "53", "1,-1", "52,1", "-2,53,1", "1,2", "-1,-2"};
    c.rule = "FREQ=YEARLY;BYWEEKNO=" + (spring ? "10,30" : random.pick(weeks)) +
             ";WKST=" + kWeekdays[random.below(7)];
    const auto some = [&random](const std::vector<int>& values, int most) {
        std::vector<int> picked;
        for (int count = random.between(1, most); static_cast<int>(picked.size()) < count;)
            if (const int value = random.pick(values);
                std::find(picked.begin(), picked.end(), value) == picked.end())
                picked.push_back(value);
        std::string list;
        for (int value : picked)
            list += (list.empty() ? "" : ",") + std::to_string(value);
        return list;
    };
    const std::vector<int> months =
        spring ? std::vector<int>{3, 7, 3, 7, 2, 8} : std::vector<int>{12, 1, 12, 1, 2, 11};
    const std::vector<int> monthDays =
        spring ? std::vector<int>{1, 5, 8, 10, 12, 15, 20, 22, 24, 26, 28, -1, -5, -10, -20}
               : std::vector<int>{1, 2, 3, 4, 5, 6, 7, 25, 26, 27, 28, 29, 30, 31, -1, -2, -3, -4, -5, -7};
    const std::vector<int> yearDays =
        spring ? std::vector<int>{60, 63, 66, 69, 72, 200, 203, 206, 209, 212, -300, -160}
               : std::vector<int>{1,   2,   3,   4,  5,  7,  358, 360, 362, 363,
                                  364, 365, 366, -1, -2, -3, -4,  -5,  -7,  -366};
    // Months, days of the month or of the year, or two of them, mostly without weekdays where days narrow
    // them already.
    const int kind = random.below(6);
    const bool listsMonths = kind == 0 || kind == 3 || kind == 5;
    const bool listsMonthDays = kind == 1 || kind == 3 || (kind == 4 && random.chance(50));
    const bool listsYearDays = kind == 2 || kind == 4 || (kind == 5 && random.chance(30));
    if (listsMonths)
        c.rule += ";BYMONTH=" + some(months, 2);
    if (listsMonthDays)
        c.rule += ";BYMONTHDAY=" + some(monthDays, 4);
    if (listsYearDays)
        c.rule += ";BYYEARDAY=" + some(yearDays, 3);
    if (random.chance(listsMonthDays || listsYearDays ? 30 : 85))
        c.rule += ";BYDAY=" + weekdayList(random, random.between(1, 5));
    if (random.chance(40))
        c.rule += ";BYSETPOS=" + valueList(random, random.between(1, 2), 1, 3, true);
    if (random.chance(15))
        c.rule += ";BYHOUR=" + valueList(random, random.between(1, 2), 0, 23);
    if (random.chance(10))
        c.rule += ";BYMINUTE=" + valueList(random, random.between(1, 2), 0, 59);
    if (random.chance(15))
        c.rule += ";INTERVAL=2";
    // Weeks or more around the New Year, or a year and more (for weeks of spring and summer too).
    c.windowEnd = c.windowStart + random.pick(std::vector<double>{14 * kDay, 40 * kDay, 400 * kDay});
    endAYearlyRule(random, c);
    return c;
}

// A further case of a kind that the generated ones seldom or never hold, made of one of them: an UNTIL on a
// date, a rule of times whose COUNT ends it within the steps an event may take, a rule of weeks with
// BYSETPOS.
std::optional<Case> furtherCase(Random& random, int kind) {
    const Case base = makeCase(random);
    switch (kind % 3) {
    case 0:
        return untilOnADate(random, base);
    case 1:
        return countedWithinTheBound(random, base);
    default:
        return weeksByPosition(random, base);
    }
}

struct Outcome {
    std::set<double> starts; // as Expected holds them
    std::vector<std::string> logged;
};

Outcome readerOf(const Case& c) {
    Outcome outcome;
    const log_sinks::ScopedSystemLogSink sink(
        [&outcome](const log_sinks::SystemLogEntry& entry) { outcome.logged.push_back(entry.message); });
    const std::vector<CalendarEvent> events = parseEvents(
        c.text(), {.start = Date::fromUnixSeconds(c.windowStart), .end = Date::fromUnixSeconds(c.windowEnd)},
        std::nullopt, c.local->tzid);
    for (const CalendarEvent& event : events)
        outcome.starts.insert(event.start.unixSeconds());
    return outcome;
}

// At most a few of the times of one side that the other lacks, and how many that side holds.
std::string lacking(const std::set<double>& times, const std::set<double>& other) {
    std::string text;
    int shown = 0;
    for (double time : times)
        if (other.count(time) == 0 && shown++ < 4)
            text += " " + written(timeOfClock(time));
    return text + " (of " + std::to_string(times.size()) + ")";
}

// The kinds of case that were compared, so that a change of the generator that stops making one fails.
std::vector<std::string> kindsOf(const Case& c) {
    const icalrecurrencetype rule = icalrecurrencetype_from_string(c.rule.c_str());
    const char* const frequencies[] = {"SECONDLY", "MINUTELY", "HOURLY", "DAILY",
                                       "WEEKLY",   "MONTHLY",  "YEARLY"};
    std::vector<std::string> kinds = {frequencies[rule.freq]};
    icaltimezone* zone = c.readIn();
    const double offset = libicalOffset(zone, c.windowStart);
    switch (c.how) {
    case Written::utc:
        kinds.emplace_back("UTC");
        break;
    case Written::zoned:
        kinds.emplace_back(offset > 0 ? "a zone east of UTC" : "a zone west of UTC");
        break;
    case Written::fileZone:
        kinds.emplace_back("a zone only the file defines");
        break;
    case Written::floating:
        kinds.emplace_back(offset > 0   ? "floating, read east of UTC"
                           : offset < 0 ? "floating, read west of UTC"
                                        : "floating, read in UTC");
        break;
    case Written::date:
        kinds.emplace_back("a date");
        break;
    }
    if (c.inAZone() && c.start.is_date == 0) {
        const std::size_t shown = instantsShowing(zone, clockOf(c.start)).size();
        if (shown != 1)
            kinds.emplace_back(shown == 0 ? "a start that the clock skips"
                                          : "a start that the clock shows twice");
    }
    if (sizeOf(rule.by_week_no) != 0)
        kinds.emplace_back("weeks with weekdays");
    if (c.further != nullptr)
        kinds.emplace_back(c.further);
    if (rule.count > 0)
        kinds.emplace_back("COUNT");
    if (!icaltime_is_null_time(rule.until))
        kinds.emplace_back(c.how == Written::floating && icaltime_is_utc(rule.until)
                               ? "a UTC UNTIL of a floating start"
                               : "UNTIL");
    const std::string text = c.rule;
    for (const char* list : {"BYHOUR=", "BYMINUTE=", "BYSECOND="}) {
        const std::size_t at = text.find(list);
        if (at == std::string::npos)
            continue;
        std::vector<int> values;
        for (std::size_t from = at + std::strlen(list); from < text.size() && text[from] != ';';) {
            std::size_t end = text.find_first_of(",;", from);
            end = end == std::string::npos ? text.size() : end;
            values.push_back(std::stoi(text.substr(from, end - from)));
            from = end + (end < text.size() && text[end] == ',' ? 1 : 0);
        }
        if (!std::is_sorted(values.begin(), values.end()))
            kinds.emplace_back("a list out of order");
    }
    return kinds;
}

const Zone& zoneNamed(const std::vector<Zone>& zones, std::string_view tzid) {
    return *std::find_if(zones.begin(), zones.end(), [&](const Zone& zone) { return zone.tzid == tzid; });
}

// Rules of hours, minutes and seconds across the changes of the clock that the generated ones seldom hold at
// their length: COUNTs that end near the 20,000 steps an event may take after nights that the clock is put
// back and forward, read around their last date, and shorter rules across one change each, from the start or
// skipped to the window.
std::vector<Case> acrossTheChanges() {
    struct Row {
        const char* tzid;
        const char* start; // of its clock
        const char* rule;
        const char* windowStart; // UTC; none: the twelve hours either side of the COUNT's last date in
                                 // elapsed time
        const char* windowEnd;
    };
    const Row rows[] = {
        {"Europe/Berlin", "20260610T100000", "FREQ=HOURLY;COUNT=11000", nullptr, nullptr},
        {"Europe/Berlin", "20260610T100000", "FREQ=HOURLY;COUNT=19998", nullptr, nullptr},
        {"Europe/Berlin", "20260610T100000", "FREQ=HOURLY;COUNT=20000", nullptr, nullptr},
        {"America/New_York", "20261031T220000", "FREQ=MINUTELY;INTERVAL=20;COUNT=40", "20261101T000000Z",
         "20261102T000000Z"},
        {"Europe/Berlin", "20260328T220000", "FREQ=MINUTELY;INTERVAL=20;COUNT=40", "20260328T000000Z",
         "20260330T000000Z"},
        {"Europe/Berlin", "20261024T220000", "FREQ=HOURLY;INTERVAL=2;COUNT=10", "20261024T000000Z",
         "20261026T000000Z"},
        {"Europe/Berlin", "20261024T220000", "FREQ=SECONDLY;INTERVAL=900;COUNT=40", "20261024T000000Z",
         "20261026T000000Z"},
        {"Europe/Berlin", "20260301T000000", "FREQ=HOURLY;INTERVAL=5", "20261025T000000Z",
         "20261026T000000Z"},
        {"America/New_York", "20240101T000000", "FREQ=HOURLY;INTERVAL=2", "20241110T000000Z",
         "20241111T000000Z"},
    };
    const auto utc = [](const char* time) { return clockOf(icaltime_from_string(time)); };
    std::vector<Case> cases;
    for (const Row& row : rows) {
        Case c;
        c.how = Written::zoned;
        c.zone = &zoneNamed(kZones, row.tzid);
        c.local = &zoneNamed(kLocalZones, "Europe/Berlin");
        c.start = icaltime_from_string(row.start);
        c.rule = row.rule;
        if (row.windowStart != nullptr) {
            c.windowStart = utc(row.windowStart);
            c.windowEnd = utc(row.windowEnd);
        } else {
            const icalrecurrencetype rule = icalrecurrencetype_from_string(row.rule);
            const double last = rfcInstant(libicalZone(*c.zone), clockOf(c.start)) + (rule.count - 1) * kHour;
            c.windowStart = last - 12 * kHour;
            c.windowEnd = last + 12 * kHour;
        }
        cases.push_back(c);
    }
    return cases;
}

TEST(ICalendarReaderAgainstLibical, EveryGeneratedRuleGivesLibicalsOccurrencesOrANamedDifference) {
    const std::string tooMany =
        "The rule of the repeating calendar event e would take more than 20000 steps; it was left out.";
    const std::string noDate =
        "The rule of the repeating calendar event e names no date that exists; it gives no occurrences.";
    Tally tally{};
    std::map<std::string, int> compared;
    int differing = 0;
    const auto compare = [&](const Case& c) {
        // Both walks run with the process's local zone the read's.
        std::optional<Expected> expected;
        Outcome outcome;
        {
            const testing_support::ScopedEnv tz("TZ", c.local->tzid);
            tzset();
            expected = Reference::of(c, tally);
            if (expected)
                outcome = readerOf(c);
        }
        tzset();
        if (!expected)
            return;
        if (!expected->unsure.empty())
            allow(tally, Allowed::untilBetweenTwo);
        for (double unsure : expected->unsure)
            outcome.starts.erase(unsure);
        const bool leftOut = outcome.starts.empty() && outcome.logged == std::vector<std::string>{tooMany};
        if (expected->tooCostly && leftOut) {
            allow(tally, Allowed::tooManySteps);
            return;
        }
        if (expected->noDate && outcome.starts.empty() &&
            outcome.logged == std::vector<std::string>{noDate}) {
            allow(tally, Allowed::noDate);
            return;
        }
        for (const std::string& kind : kindsOf(c))
            ++compared[kind];
        if (!expected->tooCostly && outcome.starts == expected->times && outcome.logged.empty())
            return;
        if (++differing <= 20)
            ADD_FAILURE() << c.describe()
                          << "\n  only the reader's:" << lacking(outcome.starts, expected->times)
                          << "\n  only libical's:" << lacking(expected->times, outcome.starts)
                          << (expected->tooCostly ? "\n  expected to be left out for its steps" : "")
                          << (outcome.logged.empty() ? "" : "\n  logged: " + outcome.logged.front());
    };
    for (const Case& c : acrossTheChanges())
        compare(c);
    for (const std::uint64_t seed : {20260601, 20261228}) {
        Random random(seed);
        for (int i = 0; i < 1500; ++i)
            compare(makeCase(random));
        // Cases that those seldom or never hold, from a generator of their own, so that the ones above stay
        // what they were.
        Random further(seed + 1);
        for (int i = 0; i < 450; ++i)
            if (const std::optional<Case> c = furtherCase(further, i))
                compare(*c);
        Random parts(seed + 2);
        for (int i = 0; i < 200; ++i)
            compare(weeksWithTheirParts(parts, makeCase(parts)));
    }
    EXPECT_EQ(differing, 0);
    std::string allowed;
    for (std::size_t i = 0; i < tally.size(); ++i)
        allowed += std::string(i == 0 ? "" : ", ") + kAllowed[i].name + " " + std::to_string(tally[i]);
    std::string kinds;
    for (const auto& [kind, count] : compared)
        kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    std::printf("Allowed: %s.\nCompared: %s.\n", allowed.c_str(), kinds.c_str());
    for (const char* kind : {"SECONDLY",
                             "MINUTELY",
                             "HOURLY",
                             "DAILY",
                             "WEEKLY",
                             "MONTHLY",
                             "YEARLY",
                             "UTC",
                             "a zone east of UTC",
                             "a zone west of UTC",
                             "a zone only the file defines",
                             "floating, read east of UTC",
                             "floating, read west of UTC",
                             "a start that the clock skips",
                             "a start that the clock shows twice",
                             "weeks with weekdays",
                             "COUNT",
                             "UNTIL",
                             "a UTC UNTIL of a floating start",
                             "a list out of order",
                             "an UNTIL on a date",
                             "a COUNT that ends it within the bound",
                             "weeks picked by position",
                             "weeks with months or days"}) {
        SCOPED_TRACE(kind);
        EXPECT_GE(compared[kind], 20);
    }
    for (std::size_t i = 0; i < tally.size(); ++i)
        EXPECT_LE(tally[i], kAllowed[i].atMost) << kAllowed[i].name;
    EXPECT_GT(tally[static_cast<std::size_t>(Allowed::tooManySteps)], 0);
}

} // namespace
} // namespace platform::icalendar
