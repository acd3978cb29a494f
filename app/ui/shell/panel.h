#pragma once

#include <QFrame>
#include <QString>

class QVBoxLayout;

namespace vellorquin::ui {

// The card that frames each section of a page: children stacked top to bottom 16 px apart, 22 px of padding,
// the full width of the page, a faint tint of the text colour with a 1 px border in a rounded rectangle of
// radius 16. It follows the palette, so a light or dark scheme changes it without rebuilding the page. The
// section heading is simply the first child.
class Panel : public QFrame {
public:
    explicit Panel(QWidget* parent = nullptr);

    // Adds a child below the others; the panel takes ownership.
    void add(QWidget* child);
    void addLayout(QLayout* layout);
    QVBoxLayout& content() { return *layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
};

// The centred placeholder of an empty list: a symbol, a headline and a secondary explanation, 12 px apart,
// 48 px of padding, no background.
class EmptyCard : public QWidget {
public:
    EmptyCard(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

} // namespace vellorquin::ui
