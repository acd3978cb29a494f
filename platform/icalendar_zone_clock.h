#pragma once

#include "platform/date.h"

#include <libical/ical.h>
#include <map>
#include <memory>
#include <optional>
#include <unicode/ucal.h>
#include <vector>

// The clock of a zone as libical knows it (the file's own definition, libical's zone of the system's
// time-zone data), for the calendars of ICU in which rules of hours, minutes and seconds are stepped: a time
// of a zone is stepped on the clock it is converted with; a floating one on a clock without offset (no zone).
// A time of a clock is read as an instant by one rule (instantOfClock), wherever it is read.
namespace platform::icalendar {

struct CalendarCloser {
    void operator()(UCalendar* calendar) const { ucal_close(calendar); }
};
using IcuCalendar = std::unique_ptr<UCalendar, CalendarCloser>;

// Seconds of a time's clock as if it were UTC (a date's midnight), before 1970 too (libical's
// icaltime_as_timet gives nothing sensible before 1902).
double clockSeconds(const icaltimetype& time);

// The offset from UTC, in seconds, of `zone`'s clock at the instant `seconds`; none: UTC.
double offsetAt(icaltimezone* zone, double seconds);

// Which of the two instants at which a clock that is put back shows a time a reading takes.
enum class ShownTwice {
    first,  // as RFC 5545 reads a time of a zone
    second, // as ICU's calendars set one, and so libical's walk of a rule of hours, minutes or seconds
};

// The instant (seconds since 1970) at which `zone`'s clock (none: UTC) shows `clock` (the clock's seconds as
// if it were UTC). A time that the clock skips when it is put forward is read with the offset before the
// change, as RFC 5545 reads it and ICU sets it; one that it shows twice is read as `twice` says, or, given
// `near`, as the one of the two nearer to that instant (where a walk knows which it reached). The offsets a
// day before and after are those on either side of a change.
double instantOfClock(icaltimezone* zone, double clock, ShownTwice twice = ShownTwice::first,
                      std::optional<double> near = std::nullopt);

// Both instants that instantOfClock may read `clock` as, earliest first: the same one twice where the clock
// shows it once.
struct ClockInstants {
    double first;
    double second;
};
ClockInstants instantsOfClock(icaltimezone* zone, double clock);

// The earliest or latest time of `zone`'s clock (its seconds as if it were UTC) that instantOfClock may read
// as `instant`: the clock at the instant, moved by the changes of its offset within a day of it.
enum class Bound { earliest, latest };
double clockAt(icaltimezone* zone, double instant, Bound bound);

// How a calendar of zoneCalendar reads a time of its clock that the clock shows twice, shared with the
// calendar so that a walk can change it as it goes.
using TwiceReading = std::shared_ptr<ShownTwice>;

// A calendar of ICU (`locale` names its scale, "@calendar=gregorian") whose clock is `zone`'s (none: UTC),
// reading a time of its clock as instantOfClock does with what `twice` holds (none: ShownTwice::second).
// Nothing when ICU cannot open one.
IcuCalendar zoneCalendar(icaltimezone* zone, const char* locale, TwiceReading twice = nullptr);

// A change of a zone's offset: the instant (seconds) from which `after` holds, `before` until then.
struct OffsetChange {
    double at;
    double before;
    double after;
};

// The changes of zones' clocks as libical lists them (icaltimezone_dump_changes), each zone's listed once up
// to the latest year asked: finding the next change costs the same however many years lie before it.
class OffsetChanges {
public:
    // The first change of `zone`'s offset after the instant `after` and not after `until`; none: UTC.
    std::optional<OffsetChange> next(icaltimezone* zone, double after, double until);
    // How many changes were listed so far, each about a step of a rule of a zone to list.
    double listed() const { return listed_; }

private:
    struct Listed {
        int lastYear = 0;
        std::vector<OffsetChange> changes;
    };
    std::map<icaltimezone*, Listed> zones_;
    double listed_ = 0;
};

} // namespace platform::icalendar
