#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

namespace vellorquin::ui {

// The controls of `page` that Tab reaches, in the order it reaches them: the window's focus chain from the
// page on, keeping the visible, enabled controls inside the page that take focus by Tab.
inline std::vector<QWidget*> tabStops(QWidget& page) {
    std::vector<QWidget*> stops;
    for (QWidget* widget = page.nextInFocusChain(); widget && widget != &page;
         widget = widget->nextInFocusChain()) {
        if (!page.isAncestorOf(widget) || !widget->isVisibleTo(&page) || !widget->isEnabled() ||
            !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (std::find(stops.begin(), stops.end(), widget) != stops.end())
            break;
        stops.push_back(widget);
    }
    return stops;
}

// Every control Tab reaches on the page has a name for assistive technology (a field its placeholder, a
// button what it shows, then perhaps what it acts on: "Download Base · lightweight"), and Tab moves in
// reading order: down the page, and left to right within a line. The page must be laid out (its window
// shown).
inline void expectReadingOrderAndNames(QWidget& page) {
    const std::vector<QWidget*> stops = tabStops(page);
    ASSERT_FALSE(stops.empty());
    QPoint previous(-1, -1);
    QString previousName;
    for (QWidget* stop : stops) {
        // The name assistive technology reads (AT-SPI takes it from here).
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
        ASSERT_NE(accessible, nullptr);
        const QString name = accessible->text(QAccessible::Name);
        if (auto* button = qobject_cast<QAbstractButton*>(stop)) {
            QString shown = button->text().remove(QLatin1Char('&'));
            if (shown.endsWith(QStringLiteral("…")))
                shown.chop(1); // a dialog follows: the name ends with it
            EXPECT_TRUE(name.startsWith(shown)) << name.toStdString() << " for " << shown.toStdString();
        }
        if (auto* field = qobject_cast<QLineEdit*>(stop)) {
            EXPECT_EQ(name.toStdString(), field->placeholderText().toStdString());
        }
        EXPECT_FALSE(name.isEmpty()) << stop->metaObject()->className() << " after "
                                     << previousName.toStdString();
        const QPoint centre = stop->mapTo(&page, QPoint(0, stop->height() / 2));
        const bool sameLine = std::abs(centre.y() - previous.y()) <= 10;
        EXPECT_TRUE(sameLine ? centre.x() > previous.x() : centre.y() > previous.y())
            << name.toStdString() << " comes after " << previousName.toStdString();
        previous = centre;
        previousName = name;
    }
}

} // namespace vellorquin::ui
