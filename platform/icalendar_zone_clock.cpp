#include "platform/icalendar_zone_clock.h"

#include <cmath>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace platform::icalendar {
namespace {

constexpr double kDay = 86400;

// ICU's view of a zone of libical: its offsets are libical's, read in seconds.
class LibicalZone : public icu::TimeZone {
public:
    explicit LibicalZone(icaltimezone* zone) : icu::TimeZone(u"Lumaret/libical"), zone_(zone) {}

    // `date` is an instant, or with `local` a time of the clock (both in milliseconds).
    void getOffset(UDate date, UBool local, int32_t& rawOffset, int32_t& dstOffset,
                   UErrorCode& status) const override {
        if (U_FAILURE(status))
            return;
        const double seconds = std::floor(date / 1000);
        rawOffset = static_cast<int32_t>((local ? offsetOfClock(seconds) : offsetAt(zone_, seconds)) * 1000);
        dstOffset = 0;
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek,
                      int32_t millis, UErrorCode& status) const override {
        return getOffset(era, year, month, day, dayOfWeek, millis, 0, status);
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t, int32_t millis, int32_t,
                      UErrorCode& status) const override {
        if (U_FAILURE(status))
            return 0;
        icaltimetype clock = icaltime_null_time();
        clock.year = era == 0 ? 1 - year : year;
        clock.month = month + 1;
        clock.day = day;
        const double seconds = static_cast<double>(icaltime_as_timet(clock)) + std::floor(millis / 1000.0);
        return static_cast<int32_t>(offsetOfClock(seconds) * 1000);
    }
    void setRawOffset(int32_t) override {}
    int32_t getRawOffset() const override { return 0; }
    UBool useDaylightTime() const override { return true; }
    UBool inDaylightTime(UDate date, UErrorCode& status) const override {
        if (U_FAILURE(status) || zone_ == nullptr)
            return false;
        icaltimetype utc =
            icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(date / 1000)), 0, nullptr);
        int daylight = 0;
        icaltimezone_get_utc_offset_of_utc_time(zone_, &utc, &daylight);
        return daylight != 0;
    }
    UBool hasSameRules(const icu::TimeZone& other) const override {
        const auto* same = dynamic_cast<const LibicalZone*>(&other);
        return same != nullptr && same->zone_ == zone_;
    }
    bool operator==(const icu::TimeZone& other) const override { return hasSameRules(other); }
    icu::TimeZone* clone() const override { return new LibicalZone(*this); }
    UClassID getDynamicClassID() const override { return getStaticClassID(); }
    static UClassID getStaticClassID() {
        static char id = 0;
        return &id;
    }

private:
    // The offset of a time of the clock (seconds as if it were UTC): of the second of two instants that the
    // clock shows it at, and for a time that it skips the offset before the change. The offsets a day before
    // and after are those on either side of a change.
    double offsetOfClock(double clock) const {
        const double before = offsetAt(zone_, clock - kDay);
        const double after = offsetAt(zone_, clock + kDay);
        if (before == after)
            return before;
        const bool firstShown = offsetAt(zone_, clock - before) == before;
        const bool secondShown = offsetAt(zone_, clock - after) == after;
        if (firstShown && secondShown)
            return std::min(before, after);
        return secondShown ? after : before;
    }

    icaltimezone* zone_;
};

} // namespace

double offsetAt(icaltimezone* zone, double seconds) {
    if (zone == nullptr || zone == icaltimezone_get_utc_timezone())
        return 0;
    icaltimetype utc = icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(seconds)), 0, nullptr);
    int daylight = 0;
    return icaltimezone_get_utc_offset_of_utc_time(zone, &utc, &daylight);
}

IcuCalendar zoneCalendar(icaltimezone* zone, const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(new LibicalZone(zone), icu::Locale(locale), status));
    if (U_FAILURE(status) || !calendar)
        return nullptr;
    // A UCalendar is ICU's Calendar seen from C.
    return IcuCalendar(reinterpret_cast<UCalendar*>(calendar.release()));
}

std::optional<double> nextOffsetChange(icaltimezone* zone, double after, double until) {
    if (zone == nullptr || zone == icaltimezone_get_utc_timezone())
        return std::nullopt;
    // Whole seconds, in which the halving ends.
    double low = std::floor(after);
    double high = low;
    const double from = offsetAt(zone, low);
    while (true) {
        if (high >= until)
            return std::nullopt;
        high = std::min(until, high + kDay);
        if (offsetAt(zone, high) != from)
            break;
        low = high;
    }
    // The change is in (low, high]: halved to the second.
    while (high - low > 1) {
        const double middle = std::floor((low + high) / 2);
        (offsetAt(zone, middle) == from ? low : high) = middle;
    }
    return high;
}

} // namespace platform::icalendar
