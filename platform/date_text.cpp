#include "platform/date_text.h"

#include "platform/locale.h"

#include <memory>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace platform {

std::string abbreviatedDateTime(Date date, const TimeZoneCalendar& calendar,
                                std::string_view localeIdentifier) {
    // The "C" locale (no identifier) is English; ICU's root locale would write dates as "2026 M01 5".
    const std::string identifier = localeIdentifier.empty() ? "en_US" : std::string(localeIdentifier);
    const icu::Locale locale(identifier.c_str());
    // ICU's medium date style is the abbreviated one ("Jan 5, 2026").
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    if (!format)
        return {};
    const std::string& zone = calendar.timeZoneId();
    format->adoptTimeZone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), static_cast<int32_t>(zone.size())))));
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
