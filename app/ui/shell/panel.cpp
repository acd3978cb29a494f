#include "app/ui/shell/panel.h"

#include "app/ui/shell/symbols.h"
#include "app/ui/shell/ui_style.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vellorquin::ui {

Panel::Panel(QWidget* parent) : QFrame(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(22, 22, 22, 22);
    layout_->setSpacing(16);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void Panel::add(QWidget* child) {
    layout_->addWidget(child);
}

void Panel::addLayout(QLayout* layout) {
    layout_->addLayout(layout);
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the card's edge, as the border of the rounded rectangle.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 16, 16);
    painter.fillPath(shape, primaryAt(*this, 0.035));
    painter.setPen(QPen(primaryAt(*this, 0.07), 1));
    painter.drawPath(shape);
}

EmptyCard::EmptyCard(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->setSpacing(12);
    auto* image = new QLabel(this);
    image->setPixmap(symbolPixmap(icon, 30, secondaryText(*this), devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);
    QLabel* headline = textLabel(title, TextStyle::headline, false, this);
    headline->setAlignment(Qt::AlignCenter);
    layout->addWidget(headline);
    QLabel* explanation = textLabel(subtitle, TextStyle::callout, true, this);
    explanation->setAlignment(Qt::AlignCenter);
    layout->addWidget(explanation);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

} // namespace vellorquin::ui
