#pragma once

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
// Every row is as tall as the tallest collapsed card, so that rows can be placed without measuring them.
class HistoryRowDelegate final : public QStyledItemDelegate {
public:
    HistoryRowDelegate(AppStore& store, const HistorySearch& rows, QWidget* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of every row at `width`: a title, the date line, three lines of text and the audio row.
    int rowHeight(int width) const;

private:
    const HistorySearch& rows_;
    TranscriptCard* stamp_;
    mutable std::map<int, int> heights_; // by width
};

} // namespace vellorquin::ui
