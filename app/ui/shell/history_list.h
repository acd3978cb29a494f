#pragma once

#include "app/ui/shell/transcript_card.h"

#include <QAbstractScrollArea>
#include <optional>
#include <utility>
#include <vector>

namespace vellorquin {
class AppStore;
}

namespace vellorquin::ui {

class HistoryRowDelegate;
class HistorySearch;
class PageRoom;

// The history as a list of rows that only paints what is in sight: each row is drawn by the row delegate as
// the collapsed card of its entry, and a real card widget lies over a row only while it is hovered (or
// reached with the arrow keys) or still in use: expanded, with a question typed, focus or a dialog of its
// own. A card keeps its entry as rows come and go around it; a store change that leaves its entry alone
// leaves it alone. Rows are of one height, so that placing, painting and scrolling cost the same for ten
// entries or a hundred thousand. The arrow keys, Page Up and Page Down, Home and End move the row reached
// (Ctrl+Home and Ctrl+End too). It is as tall as its rows up to the height of the page's scroll area, and
// scrolls beyond that.
class HistoryList final : public QAbstractScrollArea {
public:
    HistoryList(AppStore& store, TranscriptCard::Copy copy, HistorySearch& rows, QWidget* parent = nullptr);

    HistorySearch& rows() const { return rows_; }
    // The card over `row`, as hovering the row brings it: made, or moved there from a row no longer in use.
    // nullptr for a row that does not exist.
    TranscriptCard* cardAt(int row);
    // The cards that exist now, top to bottom.
    std::vector<TranscriptCard*> cards() const;
    // The row at a height of the viewport; -1 where there is none.
    int rowAt(int y) const;
    // The place of a row in the viewport.
    QRect rowRect(int row) const;
    void scrollToRow(int row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Live {
        int row;
        int height;
        TranscriptCard* card;
    };
    int rowHeight() const;
    int top(int row) const; // in the content, from the first row's top
    int contentHeight() const;
    int contentRowAt(int y) const;
    bool inUse(const TranscriptCard& card) const;
    void layoutCards();
    void postLayout();
    void release(std::size_t live);
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last);
    void rowsReset();

    AppStore& store_;
    TranscriptCard::Copy copy_;
    HistorySearch& rows_;
    HistoryRowDelegate* delegate_;
    PageRoom* room_;
    std::vector<Live> live_; // by row
    int current_ = -1;       // the row reached with the keys
    bool layoutPosted_ = false;
    int shownHeight_ = -1;                                   // the content height the size hint last gave
    std::pair<bool, std::optional<platform::Uuid>> painted_; // the store's state the rows were painted in
};

} // namespace vellorquin::ui
