#pragma once

#include <libical/ical.h>
#include <memory>
#include <optional>
#include <unicode/ucal.h>

// The clock of a zone as libical knows it (the file's own definition, libical's zone of the system's
// time-zone data), for the calendars of ICU in which rules of hours, minutes and seconds are stepped: a time
// of a zone is stepped on the clock it is converted with; a floating one on a clock without offset (no zone).
namespace platform::icalendar {

struct CalendarCloser {
    void operator()(UCalendar* calendar) const { ucal_close(calendar); }
};
using IcuCalendar = std::unique_ptr<UCalendar, CalendarCloser>;

// The offset from UTC, in seconds, of `zone`'s clock at the instant `seconds`; none: UTC.
double offsetAt(icaltimezone* zone, double seconds);

// A calendar of ICU (`locale` names its scale, "@calendar=gregorian") whose clock is `zone`'s (none: UTC). A
// time that the clock shows twice is read as the second of the two, and one that it skips with the offset
// before the change, as ICU reads them in its own zones. Nothing when ICU cannot open one.
IcuCalendar zoneCalendar(icaltimezone* zone, const char* locale);

// The first instant (seconds) after `after` and not after `until` at which `zone`'s offset changes. The
// offset is looked at a day apart: two changes within a day that undo each other are not seen.
std::optional<double> nextOffsetChange(icaltimezone* zone, double after, double until);

} // namespace platform::icalendar
