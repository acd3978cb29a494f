#pragma once

#include "platform/date.h"
#include "platform/time_zone_calendar.h"

#include <string>
#include <string_view>

namespace platform {

// A moment as people read it in a list: the locale's abbreviated date and short time, e.g. "Jan 5, 2026, 3:04
// PM" in English. `localeIdentifier` is an identifier such as "en_GB" (empty: the "C" locale, read as US
// English); the time zone is the calendar's.
std::string abbreviatedDateTime(Date date, const TimeZoneCalendar& calendar,
                                std::string_view localeIdentifier);

// The same in the user's locale and time zone.
std::string abbreviatedDateTime(Date date);

} // namespace platform
