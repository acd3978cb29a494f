#include "app/ui/shell/page_room.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QRect>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

namespace vellorquin::ui {
namespace {

constexpr int kDefaultRoom = 600; // the most a list grows to outside a scroll area

} // namespace

PageRoom::PageRoom(QWidget& list) : QObject(&list), list_(list) {
    list_.installEventFilter(this);
}

int PageRoom::height(int content, int row) const {
    const int room = page_ && page_->height() > 0 ? page_->height() : kDefaultRoom;
    return std::min(content, std::max(room, row));
}

bool PageRoom::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &list_ && event->type() == QEvent::Show) {
        for (QWidget* above = list_.parentWidget(); above && !page_; above = above->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(above)) {
                page_ = area->viewport();
                page_->installEventFilter(this);
            }
        list_.updateGeometry();
    } else if (watched == page_ && event->type() == QEvent::Resize) {
        list_.updateGeometry();
    }
    return false;
}

void scrollIntoSight(QScrollBar& bar, const QRect& row, int viewportHeight) {
    if (row.top() < 0)
        bar.setValue(bar.value() + row.top());
    else if (row.bottom() > viewportHeight)
        bar.setValue(bar.value() + std::min(row.top(), row.bottom() - viewportHeight));
}

} // namespace vellorquin::ui
