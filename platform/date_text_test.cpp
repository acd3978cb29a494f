#include "platform/date_text.h"

#include <gtest/gtest.h>
#include <iterator>
#include <thread>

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
    // Twice, the second time backwards: a formatter kept from one call never answers for another locale or
    // zone.
    std::vector<const Case*> order;
    for (const Case& c : cases)
        order.push_back(&c);
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
        order.push_back(&*it);
    for (const Case* entry : order) {
        const Case& c = *entry;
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

TEST(AbbreviatedDateTime, ThreadsFormatAtTheSameTime) {
    std::vector<std::string> texts(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < texts.size(); ++i)
            threads.emplace_back([&texts, i] {
                const char* zone = i % 2 == 0 ? "UTC" : "Europe/Berlin";
                for (int round = 0; round < 200; ++round)
                    texts[i] = abbreviatedDateTime(kMoment, TimeZoneCalendar(zone), "de_DE");
            });
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_NE(texts[i].find(i % 2 == 0 ? "15:04" : "16:04"), std::string::npos) << texts[i];
}

} // namespace
} // namespace platform
