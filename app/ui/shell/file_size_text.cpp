#include "app/ui/shell/file_size_text.h"

#include <array>
#include <cmath>

namespace vellorquin::ui {

QString fileSizeText(std::int64_t bytes, const QLocale& locale) {
    if (std::llabs(bytes) < 1000)
        return QStringLiteral("%1 bytes").arg(locale.toString(static_cast<qlonglong>(bytes)));
    struct Unit {
        const char* name;
        int digits;
    };
    static constexpr std::array<Unit, 5> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}}};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    for (value /= 1000; unit + 1 < units.size(); ++unit) {
        // A value that rounds up to 1000 in its unit is shown in the next one ("1 MB", not "1000 KB").
        const double scale = std::pow(10.0, units[unit].digits);
        if (std::abs(std::round(value * scale) / scale) < 1000)
            break;
        value /= 1000;
    }
    QString number = locale.toString(value, 'f', units[unit].digits);
    if (units[unit].digits > 0) {
        const QString point = locale.decimalPoint();
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit].name);
}

} // namespace vellorquin::ui
