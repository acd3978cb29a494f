#include "app/ui/shell/ui_style.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace vellorquin::ui {

QFont font(TextStyle style, bool semibold) {
    QFont result = QApplication::font();
    int pixels = 13;
    switch (style) {
    case TextStyle::largeTitle:
        pixels = 27;
        break;
    case TextStyle::title:
        pixels = 22;
        break;
    case TextStyle::title2:
        pixels = 17;
        break;
    case TextStyle::headline:
        pixels = 13;
        semibold = true;
        break;
    case TextStyle::body:
        pixels = 13;
        break;
    case TextStyle::callout:
        pixels = 12;
        break;
    case TextStyle::caption:
        pixels = 11;
        break;
    }
    result.setPixelSize(pixels);
    if (semibold)
        result.setWeight(QFont::DemiBold);
    return result;
}

QColor mint() {
    return QColor(0, 199, 190);
}

QColor warningOrange() {
    return QColor(255, 149, 0);
}

QColor recordingRed() {
    return QColor(255, 59, 48);
}

QColor primaryAt(const QWidget& widget, double opacity) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor secondaryText(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}

QLabel* textLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::font(style));
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* warningLabel(const QString& text, QWidget* parent) {
    QLabel* label = textLabel(text, TextStyle::caption, false, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, warningOrange());
    label->setPalette(palette);
    return label;
}

void makeSelectable(QLabel& label) {
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

} // namespace vellorquin::ui
