#include "app/ui/panels/floating_panel.h"

#include "platform/x11/x11_compositing.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace vellorquin::ui {

std::vector<platform::Monitor> currentMonitors() {
    std::vector<platform::Monitor> monitors;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect frame = screen->geometry();
        const QRect area = screen->availableGeometry();
        monitors.push_back({screen->name().toStdString(),
                            {frame.x(), frame.y(), frame.width(), frame.height()},
                            {area.x(), area.y(), area.width(), area.height()},
                            screen == primary});
    }
    return platform::inDisplayOrder(std::move(monitors));
}

floating_panels::Point pointerPosition() {
    const QPoint position = QCursor::pos();
    return {position.x(), position.y()};
}

FloatingPanel::FloatingPanel(Input input, int cornerRadius)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      cornerRadius_(cornerRadius), translucent_(platform::compositingManagerRunning()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (translucent_)
        setAttribute(Qt::WA_TranslucentBackground);
    if (input == Input::ignored) {
        setWindowFlag(Qt::WindowTransparentForInput);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setFocusPolicy(Qt::NoFocus);
}

void FloatingPanel::placeAt(const platform::Rect& frame) {
    setGeometry(frame.x, frame.y, frame.width, frame.height);
}

void FloatingPanel::present() {
    show();
    raise();
}

void FloatingPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (translucent_) {
        QPainterPath shape;
        shape.addRoundedRect(area, cornerRadius_, cornerRadius_);
        painter.fillPath(shape, QColor(246, 246, 248, 236));
        painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
        painter.drawPath(shape);
    } else {
        painter.fillRect(rect(), QColor(246, 246, 248));
        painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
        painter.drawRect(area);
    }
}

} // namespace vellorquin::ui
