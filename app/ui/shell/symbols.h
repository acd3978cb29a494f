#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The symbols the interface names (the other platform's system symbol names, such as "waveform" or
// "mic.fill"), drawn here so that they look the same on every desktop whatever icon theme is installed.
// An unknown name draws a small dot.
namespace vellorquin::ui {

QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString& name, const QColor& color);

} // namespace vellorquin::ui
