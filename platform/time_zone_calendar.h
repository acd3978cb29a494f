#pragma once

#include "platform/date.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The Gregorian calendar in one time zone: where days begin and how whole days are added, with
// daylight-saving changes taken into account. Copies share one immutable zone and may be used from
// several threads.
class TimeZoneCalendar {
public:
    // The system's local time zone (TZ, else /etc/localtime).
    TimeZoneCalendar();
    // A zone by its IANA id, e.g. "Europe/Berlin" or "UTC"; throws Error for an id the zone data does not
    // know.
    explicit TimeZoneCalendar(std::string_view zoneId);

    const std::string& timeZoneId() const;

    // The first moment of the calendar day that contains the date (midnight, or the first valid time
    // when a daylight-saving change skips midnight).
    Date startOfDay(Date date) const;

    // The same wall-clock time the given number of days later (earlier when negative).
    Date addingDays(Date date, int days) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

} // namespace platform
