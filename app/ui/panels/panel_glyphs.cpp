#include "app/ui/panels/panel_glyphs.h"

#include <QPainterPath>
#include <QPen>
#include <array>

namespace vellorquin::ui {
namespace {

void waveform(QPainter& painter, const QRectF& box, const QColor& color) {
    constexpr std::array<double, 7> heights{0.35, 0.7, 1.0, 0.55, 0.85, 0.45, 0.25};
    const double step = box.width() / heights.size();
    painter.setPen(QPen(color, std::max(1.5, step * 0.45), Qt::SolidLine, Qt::RoundCap));
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double x = box.left() + step * (i + 0.5);
        const double half = box.height() * heights[i] / 2;
        painter.drawLine(QPointF(x, box.center().y() - half), QPointF(x, box.center().y() + half));
    }
}

void check(QPainter& painter, const QRectF& box, const QColor& color, double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.15, box.top() + box.height() * 0.55);
    path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.8);
    path.lineTo(box.left() + box.width() * 0.85, box.top() + box.height() * 0.22);
    painter.drawPath(path);
}

} // namespace

void drawGlyph(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double size = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    if (name == "waveform") {
        waveform(painter, square, color);
    } else if (name == "checkmark") {
        check(painter, square, color, size * 0.12);
    } else if (name == "xmark") {
        painter.setPen(QPen(color, size * 0.11, Qt::SolidLine, Qt::RoundCap));
        const QRectF inner = square.adjusted(size * 0.25, size * 0.25, -size * 0.25, -size * 0.25);
        painter.drawLine(inner.topLeft(), inner.bottomRight());
        painter.drawLine(inner.topRight(), inner.bottomLeft());
    } else if (name == "doc.on.doc") {
        painter.setPen(QPen(color, size * 0.08));
        const QRectF back = square.adjusted(size * 0.3, size * 0.1, -size * 0.1, -size * 0.3);
        const QRectF front = square.adjusted(size * 0.1, size * 0.3, -size * 0.3, -size * 0.1);
        painter.drawRoundedRect(back, size * 0.08, size * 0.08);
        painter.setBrush(painter.background());
        painter.fillRect(front, QColor(246, 246, 248));
        painter.drawRoundedRect(front, size * 0.08, size * 0.08);
    } else if (name == "checkmark.circle.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(square.adjusted(1, 1, -1, -1));
        check(painter, square.adjusted(size * 0.22, size * 0.22, -size * 0.22, -size * 0.22), Qt::white,
              size * 0.1);
    } else if (name == "exclamationmark.circle") {
        painter.setPen(QPen(color, size * 0.08));
        painter.drawEllipse(square.adjusted(size * 0.06, size * 0.06, -size * 0.06, -size * 0.06));
        painter.setPen(QPen(color, size * 0.1, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(square.center().x(), square.top() + size * 0.28),
                         QPointF(square.center().x(), square.top() + size * 0.58));
        painter.drawPoint(QPointF(square.center().x(), square.top() + size * 0.73));
    } else {
        // A mode's own symbol: its first letter in a soft circle keeps modes apart.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(color.red(), color.green(), color.blue(), 40));
        painter.drawEllipse(square.adjusted(1, 1, -1, -1));
        QFont font = painter.font();
        font.setPixelSize(static_cast<int>(size * 0.55));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(square, Qt::AlignCenter,
                         name.empty() ? QString("•") : QString(QChar(name[0]).toUpper()));
    }
    painter.restore();
}

} // namespace vellorquin::ui
