#include "app/ui/shell/prominent_button.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace vellorquin::ui {
namespace {

// The application's style, with a focus ring that shows on the accent fill: the style's own is a faint tint
// of the accent colour, hardly seen on it. Drawn when the style would show the focus (after the keyboard
// moved it), around the button's rounded edge.
class ProminentStyle final : public QProxyStyle {
public:
    ProminentStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameFocusRect || !widget) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        if (!(option->state & State_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(0, 92, 88), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(widget->rect()).adjusted(1, 1, -1, -1), 5, 5);
        painter->restore();
    }
};

} // namespace

void makeProminent(QPushButton& button) {
    // Set first: the style sheet draws over the button's own style.
    auto* style = new ProminentStyle;
    style->setParent(&button);
    button.setStyle(style);
    button.setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(0, 199, 190); color: black; border: none; border-radius: 6px;"
        " padding: 6px 14px; }"
        "QPushButton:pressed { background-color: rgb(0, 170, 162); }"
        "QPushButton:disabled { background-color: rgba(0, 199, 190, 90); color: rgba(0, 0, 0, 110); }"));
}

} // namespace vellorquin::ui
