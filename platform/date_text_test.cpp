#include "platform/date_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// 2026-01-05 15:04:30 UTC.
const Date kMoment = Date::fromUnixSeconds(1767625470);

TEST(AbbreviatedDateTime, UsesTheLocalesAbbreviatedDateAndShortTimeInTheCalendarsZone) {
    struct Case {
        const char* locale;
        const char* zone;
        std::vector<std::string> parts; // in this order
    } cases[] = {
        {"en_US", "UTC", {"Jan 5, 2026", "3:04", "PM"}},
        {"en_US", "America/New_York", {"Jan 5, 2026", "10:04", "AM"}},
        {"en_GB", "Europe/London", {"5 Jan 2026", "15:04"}},
        {"de_DE", "Europe/Berlin", {"05.01.2026", "16:04"}},
        {"en_US", "Pacific/Kiritimati", {"Jan 6, 2026", "5:04", "AM"}}, // another calendar day there
        {"", "UTC", {"Jan 5, 2026", "3:04", "PM"}},                     // the "C" locale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
        const std::string text = abbreviatedDateTime(kMoment, TimeZoneCalendar(c.zone), c.locale);
        std::size_t from = 0;
        for (const std::string& part : c.parts) {
            const auto at = text.find(part, from);
            ASSERT_NE(at, std::string::npos) << text << " lacks " << part;
            from = at + part.size();
        }
        EXPECT_EQ(text.find(":30"), std::string::npos) << "no seconds: " << text;
    }
}

} // namespace
} // namespace platform
