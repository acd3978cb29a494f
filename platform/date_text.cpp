#include "platform/date_text.h"

#include "platform/locale.h"

#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace platform {

namespace {

// The formatter of the last locale and zone asked for on this thread. Making one costs thousands of
// allocations, and lists format one date per row whenever they are shown again.
struct CachedFormat {
    std::string locale;
    std::string zone;
    std::unique_ptr<icu::DateFormat> format;
};

icu::DateFormat* formatFor(const std::string& identifier, const std::string& zone) {
    thread_local CachedFormat cached;
    if (cached.format && cached.locale == identifier && cached.zone == zone)
        return cached.format.get();
    cached.format.reset();
    const icu::Locale locale(identifier.c_str());
    // ICU's medium date style is the abbreviated one ("Jan 5, 2026").
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    if (!format)
        return nullptr;
    format->adoptTimeZone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<int32_t>(zone.size())))));
    cached = {identifier, zone, std::move(format)};
    return cached.format.get();
}

} // namespace

std::string abbreviatedDateTime(Date date, const TimeZoneCalendar& calendar,
                                std::string_view localeIdentifier) {
    // The "C" locale (no identifier) is English; ICU's root locale would write dates as "2026 M01 5".
    const std::string identifier = localeIdentifier.empty() ? "en_US" : std::string(localeIdentifier);
    icu::DateFormat* format = formatFor(identifier, calendar.timeZoneId());
    if (format == nullptr)
        return {};
    icu::UnicodeString text;
    format->format(static_cast<UDate>(date.unixSeconds() * 1000.0), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string abbreviatedDateTime(Date date) {
    return abbreviatedDateTime(date, TimeZoneCalendar(), locale::systemLocaleIdentifier());
}

} // namespace platform
