#include "app/ui/shell/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace vellorquin::ui {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

FlowLayout::~FlowLayout() {
    for (QLayoutItem* item : items_)
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* taken = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return taken;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const {
    const int narrowest = minimumSize().width();
    return {narrowest, heightForWidth(narrowest)};
}

QSize FlowLayout::minimumSize() const {
    QSize least;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty())
            least = least.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return least + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::gap() const {
    const int spacing = QLayout::spacing();
    return spacing >= 0 ? spacing : 6; // a layout of no widget yet has no style to ask
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int top = area.top();
    bool firstLine = true;
    for (std::size_t start = 0; start < items_.size();) {
        // The items of this line: at least one, then as many as fit.
        int lineWidth = 0;
        int lineHeight = 0;
        std::size_t end = start;
        for (; end < items_.size(); ++end) {
            if (items_[end]->isEmpty())
                continue;
            const QSize hint = items_[end]->sizeHint();
            const int wider = lineWidth > 0 ? lineWidth + gap() + hint.width() : hint.width();
            if (lineWidth > 0 && wider > area.width())
                break;
            lineWidth = wider;
            lineHeight = std::max(lineHeight, hint.height());
        }
        if (lineHeight > 0) {
            if (!firstLine)
                top += gap();
            firstLine = false;
            if (apply) {
                int left = area.left();
                for (std::size_t i = start; i < end; ++i) {
                    if (items_[i]->isEmpty())
                        continue;
                    const QSize hint = items_[i]->sizeHint().boundedTo(QSize(area.width(), lineHeight));
                    items_[i]->setGeometry(QRect(QPoint(left, top + (lineHeight - hint.height()) / 2), hint));
                    left += hint.width() + gap();
                }
            }
            top += lineHeight;
        }
        start = end;
    }
    return top - area.top() + contentsMargins().top() + contentsMargins().bottom();
}

} // namespace vellorquin::ui
