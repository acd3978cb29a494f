#include "app/ui/shell/symbols.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace vellorquin::ui {
namespace {

// Symbols drawn as a character of the interface font (DejaVu Sans covers all of them).
const QHash<QString, QString>& glyphs() {
    static const QHash<QString, QString> table{
        {QStringLiteral("house"), QStringLiteral("\u2302")},
        {QStringLiteral("person.2"), QStringLiteral("\u263A")},
        {QStringLiteral("person.2.wave.2"), QStringLiteral("\u263A")},
        {QStringLiteral("folder"), QStringLiteral("\u2750")},
        {QStringLiteral("video"), QStringLiteral("\u25B6")},
        {QStringLiteral("character.bubble"), QStringLiteral("\u2709")},
        {QStringLiteral("speaker.wave.2"), QStringLiteral("\u266A")},
        {QStringLiteral("text.badge.plus"), QStringLiteral("\u271A")},
        {QStringLiteral("sparkles"), QStringLiteral("\u2726")},
        {QStringLiteral("book.closed"), QStringLiteral("\u2261")},
        {QStringLiteral("book"), QStringLiteral("\u2261")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("\u2630")},
        {QStringLiteral("cpu"), QStringLiteral("\u2699")},
        {QStringLiteral("chart.bar.xaxis"), QStringLiteral("\u2587")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("?")},
        {QStringLiteral("exclamationmark.bubble"), QStringLiteral("!")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("\u26A0")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("\u2630")},
        {QStringLiteral("cloud"), QStringLiteral("\u2601")},
        {QStringLiteral("checklist"), QStringLiteral("\u2611")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("\u2692")},
        {QStringLiteral("keyboard"), QStringLiteral("\u2328")},
        {QStringLiteral("hand.point.up.left.fill"), QStringLiteral("\u261D")},
        {QStringLiteral("text.alignleft"), QStringLiteral("\u2261")},
        {QStringLiteral("chevron.down"), QStringLiteral("\u2304")},
        {QStringLiteral("chevron.up"), QStringLiteral("\u2303")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("\u2750")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("\u21EA")},
        {QStringLiteral("ellipsis"), QStringLiteral("\u22EF")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("!")},
        {QStringLiteral("arrow.right"), QStringLiteral("\u2192")},
        {QStringLiteral("play.fill"), QStringLiteral("\u25B6")},
    };
    return table;
}

void drawWaveform(QPainter& p, qreal s) {
    const qreal heights[] = {0.3, 0.6, 0.9, 0.5, 0.75, 0.35};
    const qreal bar = s / 10;
    p.setPen(QPen(p.brush().color(), bar, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 6; ++i) {
        const qreal x = s * (0.18 + i * 0.128);
        const qreal h = s * heights[i] * 0.8;
        p.drawLine(QPointF(x, (s - h) / 2), QPointF(x, (s + h) / 2));
    }
}

void drawMicrophone(QPainter& p, qreal s) {
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(s * 0.36, s * 0.08, s * 0.28, s * 0.5), s * 0.14, s * 0.14);
    p.setPen(QPen(p.brush().color(), s * 0.07, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(s * 0.24, s * 0.2, s * 0.52, s * 0.5), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.88));
    p.drawLine(QPointF(s * 0.36, s * 0.88), QPointF(s * 0.64, s * 0.88));
}

void drawCircle(QPainter& p, qreal s, bool filled, bool check) {
    const QColor color = p.brush().color();
    const QRectF ring(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
    if (filled) {
        p.setPen(Qt::NoPen);
        p.drawEllipse(ring);
    } else {
        p.setPen(QPen(color, s * 0.07));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
    }
    if (check) {
        p.setPen(
            QPen(filled ? QColor(Qt::white) : color, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath mark;
        mark.moveTo(s * 0.3, s * 0.52);
        mark.lineTo(s * 0.44, s * 0.66);
        mark.lineTo(s * 0.7, s * 0.36);
        p.drawPath(mark);
    }
}

void drawLock(QPainter& p, qreal s, bool open, bool shield) {
    const QColor color = p.brush().color();
    if (shield) {
        QPainterPath outline;
        outline.moveTo(s * 0.5, s * 0.06);
        outline.lineTo(s * 0.86, s * 0.2);
        outline.cubicTo(s * 0.86, s * 0.6, s * 0.7, s * 0.82, s * 0.5, s * 0.94);
        outline.cubicTo(s * 0.3, s * 0.82, s * 0.14, s * 0.6, s * 0.14, s * 0.2);
        outline.closeSubpath();
        p.setPen(QPen(color, s * 0.07));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(s * 0.36, s * 0.46, s * 0.28, s * 0.22), s * 0.04, s * 0.04);
        p.setPen(QPen(color, s * 0.05));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(s * 0.4, s * 0.3, s * 0.2, s * 0.3), 0, 180 * 16);
        return;
    }
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(s * 0.2, s * 0.44, s * 0.6, s * 0.46), s * 0.08, s * 0.08);
    p.setPen(QPen(color, s * 0.09));
    p.setBrush(Qt::NoBrush);
    const QRectF shackle(s * 0.32, s * 0.1, s * 0.36, s * 0.5);
    if (open)
        p.drawArc(shackle.translated(s * 0.22, -s * 0.04), 0, 200 * 16);
    else
        p.drawArc(shackle, 0, 180 * 16);
}

QPixmap drawnSymbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    const qreal s = size;
    if (name == QLatin1String("waveform")) {
        drawWaveform(p, s);
    } else if (name == QLatin1String("mic.fill")) {
        drawMicrophone(p, s);
    } else if (name == QLatin1String("stop.fill")) {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), s * 0.08, s * 0.08);
    } else if (name == QLatin1String("circle")) {
        drawCircle(p, s, false, false);
    } else if (name == QLatin1String("checkmark.circle")) {
        drawCircle(p, s, false, true);
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        drawCircle(p, s, true, true);
    } else if (name == QLatin1String("lock.fill")) {
        drawLock(p, s, false, false);
    } else if (name == QLatin1String("lock.open")) {
        drawLock(p, s, true, false);
    } else if (name == QLatin1String("lock.shield")) {
        drawLock(p, s, false, true);
    } else if (const auto glyph = glyphs().constFind(name); glyph != glyphs().constEnd()) {
        QFont font;
        font.setPixelSize(static_cast<int>(s * 0.85));
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, *glyph);
    } else {
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(s * 0.35, s * 0.35, s * 0.3, s * 0.3));
    }
    return pixmap;
}

// The symbols a window uses are a few dozen names in a handful of sizes and colours, drawn again at every
// refresh of every card; they are drawn once per process and shared (pixmaps and icons are shared by value).
QString cacheKey(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    return QStringLiteral("%1/%2/%3/%4").arg(name).arg(size).arg(color.rgba()).arg(devicePixelRatio);
}

} // namespace

QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> drawn;
    const QString key = cacheKey(name, size, color, devicePixelRatio);
    if (const auto found = drawn.constFind(key); found != drawn.constEnd())
        return *found;
    return *drawn.insert(key, drawnSymbol(name, size, color, devicePixelRatio));
}

QIcon symbolIcon(const QString& name, const QColor& color) {
    static QHash<QString, QIcon> made;
    const QString key = cacheKey(name, 0, color, 1);
    if (const auto found = made.constFind(key); found != made.constEnd())
        return *found;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(symbolPixmap(name, size, color));
    return *made.insert(key, icon);
}

} // namespace vellorquin::ui
