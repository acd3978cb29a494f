#include "platform/time_zone_calendar.h"

#include "platform/error.h"

#include <mutex>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace platform {

struct TimeZoneCalendar::Impl {
    explicit Impl(std::unique_ptr<icu::TimeZone> zone) {
        icu::UnicodeString id;
        zone->getID(id);
        id.toUTF8String(zoneId);
        UErrorCode status = U_ZERO_ERROR;
        calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), status); // adopts the zone
        if (U_FAILURE(status))
            throw Error("Could not create a calendar for the time zone " + zoneId + ".");
        calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    }

    std::string zoneId;
    // ICU calendars are not safe for concurrent use; one calendar per value, used under the lock.
    mutable std::mutex mutex;
    std::unique_ptr<icu::Calendar> calendar;
};

namespace {

UDate toUDate(Date date) {
    return date.unixSeconds() * 1000.0;
}
Date fromUDate(UDate milliseconds) {
    return Date::fromUnixSeconds(milliseconds / 1000.0);
}

} // namespace

TimeZoneCalendar::TimeZoneCalendar()
    : impl_(
          std::make_shared<const Impl>(std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone()))) {
}

TimeZoneCalendar::TimeZoneCalendar(std::string_view zoneId) {
    const auto id =
        icu::UnicodeString::fromUTF8(icu::StringPiece(zoneId.data(), static_cast<int32_t>(zoneId.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    // ICU answers an unknown id with the "Etc/Unknown" zone rather than an error.
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        throw Error("The time zone \"" + std::string(zoneId) + "\" is not known.");
    }
    impl_ = std::make_shared<const Impl>(std::move(zone));
}

const std::string& TimeZoneCalendar::timeZoneId() const {
    return impl_->zoneId;
}

Date TimeZoneCalendar::startOfDay(Date date) const {
    std::lock_guard lock(impl_->mutex);
    icu::Calendar& calendar = *impl_->calendar;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(date), status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    const UDate start = calendar.getTime(status);
    if (U_FAILURE(status))
        throw Error("Could not compute the start of a day.");
    return fromUDate(start);
}

Date TimeZoneCalendar::addingDays(Date date, int days) const {
    std::lock_guard lock(impl_->mutex);
    icu::Calendar& calendar = *impl_->calendar;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(date), status);
    calendar.add(UCAL_DATE, days, status);
    const UDate result = calendar.getTime(status);
    if (U_FAILURE(status))
        throw Error("Could not add days to a date.");
    return fromUDate(result);
}

} // namespace platform
