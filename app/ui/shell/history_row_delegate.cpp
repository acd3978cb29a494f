#include "app/ui/shell/history_row_delegate.h"

#include "app/ui/shell/history_model.h"
#include "app/ui/shell/transcript_card.h"

#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vellorquin::ui {

HistoryRowDelegate::HistoryRowDelegate(AppStore& store, const HistorySearch& rows, QWidget* parent)
    : QStyledItemDelegate(parent), rows_(rows),
      stamp_(new TranscriptCard(store, nullptr, Transcript{}, parent)) {
    stamp_->hide();
    stamp_->setAttribute(Qt::WA_DontShowOnScreen);
}

int HistoryRowDelegate::rowHeight(int width) const {
    const auto known = heights_.find(width);
    if (known != heights_.end())
        return known->second;
    const Transcript shown = stamp_->entry();
    Transcript tallest;
    tallest.title = "Title";
    tallest.mode = "Dictation";
    tallest.text = tallest.raw = "1\n2\n3\n4"; // more lines than a collapsed card shows
    stamp_->setEntry(tallest);
    stamp_->layout()->activate();
    const int card =
        stamp_->hasHeightForWidth() ? stamp_->heightForWidth(width) : stamp_->sizeHint().height();
    // The audio row shows only for an entry whose recording is still on disk.
    const int height = card + stamp_->content().spacing() + stamp_->audioRow()->sizeHint().height();
    stamp_->setEntry(shown);
    if (heights_.size() > 16)
        heights_.clear();
    return heights_[width] = height;
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight(option.rect.width())};
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.rowCount())
        return;
    stamp_->setEntry(rows_.entry(index.row()));
    stamp_->setGeometry(QRect(QPoint(0, 0), option.rect.size()));
    stamp_->layout()->activate();
    stamp_->render(painter, painter->deviceTransform().map(option.rect.topLeft()), QRegion(),
                   QWidget::DrawChildren);
}

} // namespace vellorquin::ui
