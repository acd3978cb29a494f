#include "platform/icalendar_zone_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <utility>

namespace platform::icalendar {
namespace {

constexpr double kDay = 86400;

bool isUtc(icaltimezone* zone) {
    return zone == nullptr || zone == icaltimezone_get_utc_timezone();
}

// ICU's view of a zone of libical: its offsets are libical's, read in seconds.
class LibicalZone : public icu::TimeZone {
public:
    LibicalZone(icaltimezone* zone, TwiceReading twice)
        : icu::TimeZone(u"Lumaret/libical"), zone_(zone), twice_(std::move(twice)) {}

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
        const double clock =
            static_cast<double>(daysSince1970(era == 0 ? 1 - year : year, month + 1, day)) * kDay +
            std::floor(millis / 1000.0);
        return static_cast<int32_t>(offsetOfClock(clock) * 1000);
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
        return same != nullptr && same->zone_ == zone_ && same->twice_ == twice_;
    }
    bool operator==(const icu::TimeZone& other) const override { return hasSameRules(other); }
    icu::TimeZone* clone() const override { return new LibicalZone(*this); }
    UClassID getDynamicClassID() const override { return getStaticClassID(); }
    static UClassID getStaticClassID() {
        static char id = 0;
        return &id;
    }

private:
    // ICU sets a time of the clock as libical's walk goes on from it, the second of two instants, unless the
    // walk reads it otherwise.
    double offsetOfClock(double clock) const {
        return clock - instantOfClock(zone_, clock, twice_ ? *twice_ : ShownTwice::second);
    }

    icaltimezone* zone_;
    TwiceReading twice_;
};

// The instant of a change as icaltimezone_dump_changes writes it ("31 Mar 1893\t23:06:32", in UTC).
std::optional<double> listedInstant(std::string_view date, std::string_view time) {
    static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int day = 0;
    int year = 0;
    char month[4] = {};
    int hour = 0;
    int minute = 0;
    int second = 0;
    const std::string dateText(date);
    const std::string timeText(time);
    if (std::sscanf(dateText.c_str(), "%d %3s %d", &day, month, &year) != 3 ||
        std::sscanf(timeText.c_str(), "%d:%d:%d", &hour, &minute, &second) != 3)
        return std::nullopt;
    const std::size_t at = kMonths.find(month);
    if (at == std::string_view::npos || at % 3 != 0)
        return std::nullopt;
    return static_cast<double>(daysSince1970(year, static_cast<int>(at / 3) + 1, day)) * kDay +
           hour * 3600.0 + minute * 60.0 + second;
}

// The instants at which libical's zone changes, up to the end of `lastYear`, in order: each line of its list
// ends with the change's date, time (in UTC) and the offset after it, after a tab each.
std::vector<double> listedChanges(icaltimezone* zone, int lastYear) {
    char* written = nullptr;
    std::size_t size = 0;
    FILE* list = open_memstream(&written, &size);
    if (list == nullptr)
        return {};
    icaltimezone_dump_changes(zone, lastYear, list);
    std::fclose(list);
    std::vector<double> instants;
    std::string_view text(written != nullptr ? written : "", size);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t offsetTab = line.rfind('\t');
        if (offsetTab == std::string_view::npos || offsetTab == 0)
            continue;
        const std::size_t timeTab = line.rfind('\t', offsetTab - 1);
        if (timeTab == std::string_view::npos || timeTab == 0)
            continue;
        const std::size_t dateTab = line.rfind('\t', timeTab - 1);
        if (dateTab == std::string_view::npos)
            continue;
        if (const std::optional<double> instant =
                listedInstant(line.substr(dateTab + 1, timeTab - dateTab - 1),
                              line.substr(timeTab + 1, offsetTab - timeTab - 1)))
            instants.push_back(*instant);
    }
    std::free(written);
    std::sort(instants.begin(), instants.end());
    return instants;
}

} // namespace

double clockSeconds(const icaltimetype& time) {
    return static_cast<double>(daysSince1970(time.year, time.month, time.day)) * kDay +
           (time.is_date != 0 ? 0 : time.hour * 3600.0 + time.minute * 60.0 + time.second);
}

double offsetAt(icaltimezone* zone, double seconds) {
    if (isUtc(zone))
        return 0;
    icaltimetype utc = icaltime_from_timet_with_zone(static_cast<time_t>(std::floor(seconds)), 0, nullptr);
    int daylight = 0;
    return icaltimezone_get_utc_offset_of_utc_time(zone, &utc, &daylight);
}

ClockInstants instantsOfClock(icaltimezone* zone, double clock) {
    if (isUtc(zone))
        return {clock, clock};
    const double before = offsetAt(zone, clock - kDay);
    const double after = offsetAt(zone, clock + kDay);
    if (before == after)
        return {clock - before, clock - before};
    const double withBefore = clock - before;
    const double withAfter = clock - after;
    const bool shownBefore = offsetAt(zone, withBefore) == before;
    const bool shownAfter = offsetAt(zone, withAfter) == after;
    if (shownBefore && shownAfter)
        return {std::min(withBefore, withAfter), std::max(withBefore, withAfter)};
    const double once = shownAfter ? withAfter : withBefore;
    return {once, once};
}

double instantOfClock(icaltimezone* zone, double clock, ShownTwice twice, std::optional<double> near) {
    const auto [first, second] = instantsOfClock(zone, clock);
    if (near)
        return std::abs(*near - second) < std::abs(*near - first) ? second : first;
    return twice == ShownTwice::first ? first : second;
}

double clockAt(icaltimezone* zone, double instant, Bound bound) {
    if (isUtc(zone))
        return instant;
    const auto [least, most] = std::minmax(
        {offsetAt(zone, instant - kDay), offsetAt(zone, instant), offsetAt(zone, instant + kDay)});
    return instant + (bound == Bound::latest ? most : least);
}

IcuCalendar zoneCalendar(icaltimezone* zone, const char* locale, TwiceReading twice) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(new LibicalZone(zone, std::move(twice)), icu::Locale(locale), status));
    if (U_FAILURE(status) || !calendar)
        return nullptr;
    // ICU opens a calendar at the present instant, and setting its date and time of day keeps the present's
    // milliseconds: every instant a walk reaches would be that fraction of a second past the time it set,
    // and one that is an UNTIL in UTC would be past it. Its times are whole seconds.
    calendar->setTime(0, status);
    if (U_FAILURE(status))
        return nullptr;
    // A UCalendar is ICU's Calendar seen from C.
    return IcuCalendar(reinterpret_cast<UCalendar*>(calendar.release()));
}

std::optional<OffsetChange> OffsetChanges::next(icaltimezone* zone, double after, double until) {
    if (isUtc(zone) || until <= after)
        return std::nullopt;
    // The year of `until`, and one more for the days of the years' lengths.
    const int lastYear = 1971 + static_cast<int>(std::floor(until / (365.2425 * kDay)));
    Listed& listed = zones_[zone];
    if (listed.lastYear < lastYear) {
        listed.lastYear = lastYear;
        listed.changes.clear();
        // Read back at each instant listed, so that a change is where offsetAt sees it; a change of the
        // zone's name alone, which keeps its offset, is none.
        for (double at : listedChanges(zone, lastYear)) {
            const double before = offsetAt(zone, at - 1);
            const double afterwards = offsetAt(zone, at);
            if (before != afterwards)
                listed.changes.push_back({at, before, afterwards});
        }
        listed_ += static_cast<double>(listed.changes.size());
    }
    const auto found =
        std::upper_bound(listed.changes.begin(), listed.changes.end(), after,
                         [](double instant, const OffsetChange& change) { return instant < change.at; });
    if (found == listed.changes.end() || found->at > until)
        return std::nullopt;
    return *found;
}

} // namespace platform::icalendar
