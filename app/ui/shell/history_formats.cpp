#include "app/ui/shell/history_formats.h"

#include "platform/date_text.h"
#include "platform/qt/qt_text.h"

#include <cmath>

namespace vellorquin::ui {

QString minutesAndSeconds(double seconds) {
    // Beyond a few million years the count stops growing rather than overflowing.
    constexpr double kLongest = 1.0e14;
    const double clamped = std::isnan(seconds) || seconds < 0 ? 0 : std::min(seconds, kLongest);
    const long long whole = std::llround(clamped);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString historyDate(platform::Date date) {
    return platform::qtText(platform::abbreviatedDateTime(date));
}

} // namespace vellorquin::ui
