#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <string_view>

namespace vellorquin::ui {

// Small drawn symbols in place of the named system symbols the panels show ("waveform", "checkmark",
// "xmark", "doc.on.doc", "checkmark.circle.fill", "exclamationmark.circle", and the modes' icons).
void drawGlyph(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color);

} // namespace vellorquin::ui
