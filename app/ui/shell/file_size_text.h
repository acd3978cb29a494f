#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

namespace vellorquin::ui {

// A file's size as the settings show it, in decimal units (1 KB = 1000 bytes): "512 bytes", "78 KB",
// "77.7 MB", "148 MB", "1.53 GB". Kilobytes have no fraction digit, megabytes one and larger units two; zeros
// at the end of the fraction are dropped. The number follows `locale`.
QString fileSizeText(std::int64_t bytes, const QLocale& locale = QLocale());

} // namespace vellorquin::ui
