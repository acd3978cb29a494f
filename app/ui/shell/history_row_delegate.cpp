#include "app/ui/shell/history_row_delegate.h"

#include "app/ui/shell/history_model.h"
#include "app/ui/shell/transcript_card.h"

#include <QDate>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vellorquin::ui {

HistoryRowDelegate::HistoryRowDelegate(AppStore& store, const HistorySearch& rows, QWidget* parent)
    : QStyledItemDelegate(parent), store_(store), rows_(rows), parent_(parent), stamp_(makeStamp()) {
    constexpr int kKeptRows = 24; // a few screens of rows
    pictures_.setMaxCost(kKeptRows);
}

TranscriptCard* HistoryRowDelegate::makeStamp() const {
    auto* stamp = new TranscriptCard(store_, nullptr, Transcript{}, parent_);
    stamp->hide();
    stamp->setAttribute(Qt::WA_DontShowOnScreen);
    return stamp;
}

void HistoryRowDelegate::restyle() {
    delete stamp_;
    stamp_ = makeStamp();
    forgetAll();
}

void HistoryRowDelegate::forget(const platform::Uuid& id) {
    for (const QString& key : pictures_.keys())
        if (pictures_.object(key)->id == id)
            pictures_.remove(key);
}

void HistoryRowDelegate::forgetAll() {
    pictures_.clear();
    heights_.clear(); // a new font or style may change the rows' height too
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
    const Transcript& entry = rows_.entry(index.row());
    const qreal scale = painter->device()->devicePixelRatioF();
    // The date line says "Today" or "Yesterday": a picture kept past midnight is not used.
    const QString key = QStringLiteral("%1 %2x%3 %4 %5")
                            .arg(QString::fromStdString(entry.id.string()))
                            .arg(option.rect.width())
                            .arg(option.rect.height())
                            .arg(scale)
                            .arg(QDate::currentDate().toJulianDay());
    if (const Picture* kept = pictures_.object(key)) {
        painter->drawPixmap(option.rect.topLeft(), kept->pixmap);
        return;
    }
    // The size first: a collapsed card cuts a long text to what its width can show.
    stamp_->setGeometry(QRect(QPoint(0, 0), option.rect.size()));
    stamp_->setEntry(entry);
    stamp_->layout()->activate();
    QPixmap pixmap(option.rect.size() * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    stamp_->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawPixmap(option.rect.topLeft(), pixmap);
    pictures_.insert(key, new Picture{entry.id, std::move(pixmap)});
}

} // namespace vellorquin::ui
