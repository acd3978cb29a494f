#pragma once

#include "platform/uuid.h"

#include <QCache>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <map>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class HistorySearch;
class TranscriptCard;

// Paints a row of the history as the collapsed card of its entry looks, so that a list of any length needs no
// widget per entry: one card kept out of sight is handed each painted entry and drawn in the row's place.
// Every row is as tall as the tallest collapsed card, so that rows can be placed without measuring them. The
// last rows painted are kept as pictures, so that scrolling draws anew only the rows that come into sight;
// the list says when an entry, or what every row shows of the store, changed.
class HistoryRowDelegate final : public QStyledItemDelegate {
public:
    HistoryRowDelegate(AppStore& store, const HistorySearch& rows, QWidget* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of every row at `width`: a title, the date line, three lines of text and the audio row.
    int rowHeight(int width) const;
    // The kept picture of an entry is drawn again; of every entry, with the rows' height measured again.
    void forget(const platform::Uuid& id);
    void forgetAll();
    // The rows are drawn again with a new palette, font or style: a card takes some of its colours when made.
    void restyle();

private:
    struct Picture {
        platform::Uuid id;
        QPixmap pixmap;
    };
    TranscriptCard* makeStamp() const;

    AppStore& store_;
    const HistorySearch& rows_;
    QWidget* parent_;
    TranscriptCard* stamp_;
    mutable std::map<int, int> heights_; // by width
    mutable QCache<QString, Picture> pictures_;
};

} // namespace vellorquin::ui
