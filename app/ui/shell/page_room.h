#pragma once

#include <QObject>
#include <QPointer>

class QRect;
class QScrollBar;
class QWidget;

namespace vellorquin::ui {

// The height of a list that scrolls its own rows inside a scrolling page: as tall as its rows, up to the
// height of the page's scroll area (at least one row), so that the page scrolls down to the list and the list
// then scrolls its rows. The page's scroll area is found when the list is first shown, and the list measures
// itself again whenever it is shown or that area is resized.
class PageRoom final : public QObject {
public:
    explicit PageRoom(QWidget& list); // a child of the list

    // The list's height for rows `content` pixels tall together, one of them `row` tall (0: no rows).
    int height(int content, int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& list_;
    QPointer<QWidget> page_; // the viewport of the scroll area around the page, once found
};

// Scrolls such a list the least that brings `row` (its place in the viewport) into sight; its top first when
// it is taller than the viewport.
void scrollIntoSight(QScrollBar& bar, const QRect& row, int viewportHeight);

} // namespace vellorquin::ui
