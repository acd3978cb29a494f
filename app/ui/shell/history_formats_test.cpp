#include "app/ui/shell/history_formats.h"

#include <gtest/gtest.h>
#include <limits>

namespace vellorquin::ui {
namespace {

TEST(MinutesAndSeconds, RoundsToWholeSecondsWithUncappedMinutes) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},     {7, "0:07"},
        {59.4, "0:59"},  {59.6, "1:00"},
        {65, "1:05"},    {75.4, "1:15"},
        {3605, "60:05"}, {3725, "62:05"},
        {-3, "0:00"},    {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(minutesAndSeconds(c.seconds).toStdString(), c.text) << c.seconds;
    // An endless length still gives a count of minutes, not garbage.
    const QString endless = minutesAndSeconds(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(endless.startsWith(QLatin1Char('-'))) << endless.toStdString();
    EXPECT_TRUE(endless.endsWith(QStringLiteral(":40"))) << endless.toStdString();
}

} // namespace
} // namespace vellorquin::ui
